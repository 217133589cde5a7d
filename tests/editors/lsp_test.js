// hackcomp --lsp as an editor meets it: the real program, real messages
// through vscode-languageserver-protocol, and raw bytes for the frames an
// editor should never send. What the server says is held against the
// program's own answers: --check's located messages for the same text saved
// as conf.txt, and the JSON map of a real build.
//
//     node tests/editors/lsp_test.js   (HACKCOMP=path/to/hackcomp; status 77:
//     skipped, the editors' npm packages are not installed)
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const PROTOCOL = path.join(__dirname, '../../editors/node_modules/vscode-languageserver-protocol/node');
if (!fs.existsSync(PROTOCOL + '.js')) {
  console.log('skipped: the editors\' npm packages are not installed (cd editors && npm ci)');
  process.exit(77);
}
const lsp = require(PROTOCOL);

const PROGRAM = path.resolve(process.env.HACKCOMP || path.join(__dirname, '../../build/default/bin/hackcomp'));

// A folder with a source, two data files and conf.txt.
function fixture(script) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hackcomp-lsp-'));
  fs.writeFileSync(path.join(folder, 'base.dat'), Buffer.alloc(2048, 0x11));
  fs.writeFileSync(path.join(folder, 'title.bin'), Buffer.from('title title title title title title title'));
  fs.writeFileSync(path.join(folder, 'font.bin'), Buffer.alloc(300, 7));
  fs.writeFileSync(path.join(folder, 'conf.txt'), script);
  return folder;
}

const GOOD = [
  '20000', '400', 'base.dat out.dat',
  'D title.bin N Z',
  'D font.bin N A',
  'O A12 4 Dtitle.bin',
  'P P200 "00 01 FF"',
  '',
].join('\n');

// Warnings, a note and a stop, with a reading problem after the stop.
const FAULTY = [
  '20000', '400', 'base.dat out.dat',
  '# two words',
  'D title.bin N Z',
  '0 A1 4',
  'D TITLE.bin N Z',
  'd font.bin N Z',
  '',
].join('\n');

// A started server with a protocol connection, and what it wrote on
// standard error.
function start(options = {}) {
  const child = spawn(PROGRAM, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const connection = lsp.createProtocolConnection(
    new lsp.StreamMessageReader(child.stdout), new lsp.StreamMessageWriter(child.stdin));
  const published = [];
  const waiters = [];
  connection.onNotification('textDocument/publishDiagnostics', (params) => {
    published.push(params);
    for (const waiter of waiters.splice(0)) waiter();
  });
  connection.listen();
  const server = {
    child, connection, exited, published,
    stderr: () => stderr,
    // The diagnostics published for a document's version.
    async diagnostics(uri, version) {
      for (;;) {
        const found = published.find((p) => p.uri === uri && p.version === version);
        if (found) return found.diagnostics;
        await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 200); });
      }
    },
    async initialize(folder) {
      return connection.sendRequest('initialize', {
        processId: process.pid, rootUri: folder ? pathToFileURL(folder).href : null, capabilities: {},
        workspaceFolders: folder ? [{ uri: pathToFileURL(folder).href, name: 'mod' }] : null,
      });
    },
    open(uri, text, version = 1) {
      connection.sendNotification('textDocument/didOpen', { textDocument: { uri, languageId: 'hackcomp', version, text } });
    },
    async stop() {
      await connection.sendRequest('shutdown');
      connection.sendNotification('exit');
      const code = await exited;
      connection.dispose();
      return code;
    },
  };
  if (options.noInitialize) return server;
  return server;
}

// --check's located messages for the text saved as conf.txt in folder:
// [line, column, severity, text], and the notes under each.
function checked(folder) {
  const run = spawnSync(PROGRAM, ['--check'], { cwd: folder, encoding: 'utf8' });
  const found = [];
  for (const line of run.stderr.split('\n')) {
    const match = /^conf\.txt:(\d+):(\d+): (error|warning|note): (.*)$/.exec(line);
    if (!match) continue;
    const item = { line: Number(match[1]), column: Number(match[2]), severity: match[3], text: match[4] };
    if (item.severity === 'note') found[found.length - 1].notes.push(item);
    else found.push({ ...item, notes: [] });
  }
  return found;
}

function uriOf(folder) { return pathToFileURL(path.join(folder, 'conf.txt')).href; }

test('diagnostics are --check\'s messages for the unsaved text, and go when it is mended', async () => {
  const folder = fixture(FAULTY);
  const server = start();
  await server.initialize(folder);
  const uri = uriOf(folder);
  server.open(uri, FAULTY);
  const got = await server.diagnostics(uri, 1);
  const want = checked(folder);
  assert.ok(want.some((w) => w.severity === 'error'), 'the fixture stops the build');
  assert.ok(want.some((w) => w.notes.length > 0), 'the fixture earns a note');
  const reached = got.filter((d) => d.severity !== 3);
  assert.deepEqual(reached.map((d) => [d.range.start.line + 1, d.range.start.character + 1,
    d.severity === 1 ? 'error' : 'warning', d.message]),
  want.map((w) => [w.line, w.column, w.severity, w.text]));
  reached.forEach((d, i) => assert.deepEqual((d.relatedInformation || []).map((r) => r.message),
    want[i].notes.map((n) => n.text)));
  // The lower-case d after the stop is a reading problem the build never meets.
  const after = got.filter((d) => d.severity === 3);
  assert.equal(after.length, 1);
  assert.equal(after[0].range.start.line, 7);
  assert.match(after[0].message, /not reached: the build stops at line 7/);

  server.connection.sendNotification('textDocument/didChange', {
    textDocument: { uri, version: 2 }, contentChanges: [{ text: GOOD }],
  });
  assert.deepEqual(await server.diagnostics(uri, 2), []);
  assert.equal(await server.stop(), 0);
});

test('hover, inlay hints and symbols give the figures of a real build\'s JSON map', async () => {
  const folder = fixture(GOOD);
  const build = spawnSync(PROGRAM, ['--map', 'map.json'], { cwd: folder, encoding: 'utf8' });
  assert.equal(build.status, 0, build.stdout + build.stderr);
  const writes = JSON.parse(fs.readFileSync(path.join(folder, 'map.json'), 'utf8')).writes;
  const hex = (n) => '0x' + n.toString(16).toUpperCase().padStart(8, '0');
  const server = start();
  await server.initialize(folder);
  const uri = uriOf(folder);
  server.open(uri, GOOD);
  await server.diagnostics(uri, 1);
  const hover = (line, character) => server.connection.sendRequest('textDocument/hover',
    { textDocument: { uri }, position: { line, character } });

  for (const [line, index] of [[3, 0], [4, 1]]) {
    const row = writes[index];
    const text = (await hover(line, 0)).contents.value;
    assert.ok(text.includes(`first byte ${hex(row.first)}`), text);
    assert.ok(text.includes(`last byte ${hex(row.first + row.bytes - 1)}`), text);
    assert.ok(text.includes(`stored: ${row.bytes} bytes`), text);
    assert.ok(text.includes(`mode ${row.mode}`), text);
    assert.ok(text.includes(`file: ${row.file_size} bytes`), text);
    assert.ok(text.includes(`NextFree after it: ${hex(row.next_free)}`), text);
  }
  const number = (await hover(5, 0)).contents.value;
  assert.ok(number.includes(`value 0x${writes[2].value.toString(16).toUpperCase()}`), number);
  assert.ok(number.includes(`at ${hex(writes[2].first)}`), number);
  assert.equal((await hover(5, 3)).contents.value, `position: ${hex(writes[2].first)}`);
  assert.equal((await hover(6, 0)).contents.value, `**P** writes 3 bytes (0x3) at ${hex(writes[3].first)}: 00 01 FF`);

  const hints = await server.connection.sendRequest('textDocument/inlayHint',
    { textDocument: { uri }, range: { start: { line: 0, character: 0 }, end: { line: 9, character: 0 } } });
  assert.deepEqual(hints.map((h) => [h.position.line, h.label]),
    [[3, `at ${hex(writes[0].first)}`], [4, `at ${hex(writes[1].first)}`]]);

  const symbols = await server.connection.sendRequest('textDocument/documentSymbol', { textDocument: { uri } });
  assert.deepEqual(symbols.map((s) => s.name), ['title.bin', 'font.bin', 'O A12', 'P P200']);
  assert.equal(await server.stop(), 0);
});

test('definition, completion and quick fixes', async () => {
  const text = GOOD + '0 A1 4\n# patch the table\n';
  const folder = fixture(text);
  const server = start();
  await server.initialize(folder);
  const uri = uriOf(folder);
  server.open(uri, text);
  const ask = (method, params) => server.connection.sendRequest(method, { textDocument: { uri }, ...params });

  // Dtitle.bin in the O goes to the D that placed it; a D's name to its file.
  const placed = await ask('textDocument/definition', { position: { line: 5, character: 10 } });
  assert.equal(placed.uri, uri);
  assert.equal(placed.range.start.line, 3);
  const file = await ask('textDocument/definition', { position: { line: 4, character: 3 } });
  assert.equal(file.uri, pathToFileURL(path.join(folder, 'font.bin')).href);
  const source = await ask('textDocument/definition', { position: { line: 2, character: 1 } });
  assert.equal(source.uri, pathToFileURL(path.join(folder, 'base.dat')).href);

  const labels = async (line, character) =>
    (await ask('textDocument/completion', { position: { line, character } })).map((i) => i.label).sort();
  assert.deepEqual(await labels(3, 2), ['base.dat', 'conf.txt', 'font.bin', 'title.bin']);
  assert.deepEqual(await labels(5, 9), ['font.bin', 'title.bin']);
  assert.deepEqual(await labels(3, 14), ['A', 'R', 'Z']);

  const actions = await ask('textDocument/codeAction', {
    range: { start: { line: 0, character: 0 }, end: { line: 9, character: 0 } }, context: { diagnostics: [] },
  });
  const edits = Object.fromEntries(actions.map((a) => [a.title, a.edit.changes[uri][0]]));
  assert.equal(edits['Write "O" for "0"'].newText, 'O');
  assert.equal(edits['Quote the comment'].newText, '"patch the table"');
  const line = edits['Add the source line of "base.dat"'].newText;
  const sums = spawnSync(PROGRAM, ['-v'], { cwd: folder, encoding: 'utf8' }).stderr;
  assert.ok(sums.includes(line.trim()), `${line} is not what -v suggests:\n${sums}`);
  assert.equal(await server.stop(), 0);
});

// Raw frames: what a broken client could send.
function raw(frames, { close = true } = {}) {
  return new Promise((resolve) => {
    const child = spawn(PROGRAM, ['--lsp'], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = Buffer.alloc(0);
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout = Buffer.concat([stdout, chunk]); });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('exit', (code) => resolve({ code, messages: parseFrames(stdout), stderr }));
    for (const frame of frames) child.stdin.write(frame);
    if (close) child.stdin.end();
  });
}

function frame(body) {
  const bytes = Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  return Buffer.concat([Buffer.from(`Content-Length: ${bytes.length}\r\n\r\n`), bytes]);
}

// Every byte on standard output must be a framed message.
function parseFrames(bytes) {
  const messages = [];
  let at = 0;
  while (at < bytes.length) {
    const end = bytes.indexOf('\r\n\r\n', at);
    assert.ok(end > 0, `unframed bytes on standard output: ${bytes.slice(at).toString()}`);
    const match = /^Content-Length: (\d+)$/.exec(bytes.slice(at, end).toString());
    assert.ok(match, `a bad header on standard output: ${bytes.slice(at, end)}`);
    const length = Number(match[1]);
    messages.push(JSON.parse(bytes.slice(end + 4, end + 4 + length).toString()));
    at = end + 4 + length;
  }
  return messages;
}

// A request any session answers: the symbols of a document not open.
const probe = (id) => frame({ jsonrpc: '2.0', id, method: 'textDocument/documentSymbol', params: { textDocument: { uri: 'file:///nowhere/conf.txt' } } });
const INIT = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } };
const SHUTDOWN = { jsonrpc: '2.0', id: 99, method: 'shutdown' };
const EXIT = { jsonrpc: '2.0', method: 'exit' };

test('bad input gets an error or a line on standard error, and the session goes on', async (t) => {
  const folder = fixture(GOOD);
  const cases = [
    { name: 'a frame without Content-Length', frames: [Buffer.from('Length: 5\r\n\r\nhello'), frame({ ...INIT, id: 2 })],
      stderr: /Frame skipped: a header without a Content-Length/, answered: [2] },
    { name: 'a body that is no JSON', frames: [frame(INIT), frame('{"jsonrpc": "2.0", "id": 3,')],
      errors: [[null, -32700]] },
    { name: 'a length shorter than its body', frames: [frame(INIT), Buffer.from('Content-Length: 5\r\n\r\n{"jsonrpc": "2.0"}'), probe(4)],
      errors: [[null, -32700]], answered: [4] },
    { name: 'a message that is no object', frames: [frame(INIT), frame('[1, 2]')], errors: [[null, -32600]] },
    { name: 'an unknown method', frames: [frame(INIT), frame({ jsonrpc: '2.0', id: 5, method: 'textDocument/rename', params: {} })],
      errors: [[5, -32601]] },
    { name: 'parameters of the wrong kind', frames: [frame(INIT), frame({ jsonrpc: '2.0', id: 6, method: 'textDocument/hover', params: 'conf.txt' })],
      errors: [[6, -32602]] },
    { name: 'a request before initialize', frames: [frame({ jsonrpc: '2.0', id: 7, method: 'textDocument/hover', params: {} }), frame(INIT)],
      errors: [[7, -32002]] },
    { name: 'a cancelled request', frames: [frame(INIT), Buffer.concat([
      frame({ jsonrpc: '2.0', id: 8, method: 'textDocument/documentSymbol', params: { textDocument: { uri: uriOf(folder) } } }),
      frame({ jsonrpc: '2.0', method: '$/cancelRequest', params: { id: 8 } })])],
    errors: [[8, -32800]] },
    { name: 'a document outside the workspace', frames: [frame({ ...INIT, params: { capabilities: {}, rootUri: pathToFileURL(os.tmpdir()).href + '/elsewhere' } }),
      frame({ jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri: uriOf(folder), languageId: 'hackcomp', version: 1, text: GOOD } } })],
    stderr: /is outside the workspace/ },
    { name: 'a document that is no file', frames: [frame(INIT),
      frame({ jsonrpc: '2.0', method: 'textDocument/didOpen', params: { textDocument: { uri: 'untitled:Untitled-1', languageId: 'hackcomp', version: 1, text: GOOD } } })],
    stderr: /is no file/ },
    { name: 'a message of 100 MB', frames: [frame(INIT), Buffer.from('Content-Length: 100000000\r\n\r\n'), Buffer.alloc(100000000, 0x20), probe(9)],
      stderr: /a message of 100000000 bytes, more than the 64 MiB taken/, answered: [9] },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const { messages, stderr, code } = await raw([...row.frames, frame(SHUTDOWN), frame(EXIT)]);
      assert.equal(code, 0, stderr);
      const errors = messages.filter((m) => m.error).map((m) => [m.id, m.error.code]);
      assert.deepEqual(errors, row.errors || []);
      for (const id of row.answered || []) assert.ok(messages.some((m) => m.id === id && 'result' in m), `no answer to ${id}`);
      if (row.stderr) assert.match(stderr, row.stderr);
    });
  }
});

test('the session ends: status 0 after shutdown, 1 on exit alone, and at the end of its input', async () => {
  assert.equal((await raw([frame(INIT), frame(SHUTDOWN), frame(EXIT)])).code, 0);
  assert.equal((await raw([frame(INIT), frame(EXIT)])).code, 1);
  assert.equal((await raw([frame(INIT)])).code, 1);
  const answered = await raw([frame(INIT), frame(SHUTDOWN)]);
  assert.equal(answered.code, 0);
  assert.ok(answered.messages[0].result.capabilities.hoverProvider);
});
