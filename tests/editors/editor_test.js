#!/usr/bin/env node
// The editor support against what the program does:
//   the grammar, tokenized by the engine VS Code uses (vscode-textmate with
//   vscode-oniguruma), gives each line of a table of scripts the scopes the
//   program's reading calls for;
//   the extension's problem matcher reads the located messages the real
//   program prints, and nothing else of its output;
//   the extension's tasks ask for those messages.
// Usage: editor_test.js --program PATH-TO-HACKCOMP
// Exits 77 (skipped) when the editors' npm packages are not installed.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { createRequire, Module } = require('module');
const { spawnSync } = require('child_process');

const top = path.resolve(__dirname, '..', '..');
const editors = path.join(top, 'editors');
const fromEditors = createRequire(path.join(editors, 'package.json'));
const manifest = JSON.parse(fs.readFileSync(path.join(editors, 'vscode', 'package.json'), 'utf8'));

let textmate;
let oniguruma;
try {
  textmate = fromEditors('vscode-textmate');
  oniguruma = fromEditors('vscode-oniguruma');
} catch (error) {
  console.log('skipped: the editors\' npm packages are not installed (cd editors && npm ci)');
  process.exit(77);
}

const problems = [];
function check(ok, text) {
  if (!ok) problems.push(text);
  return ok;
}

// --- The grammar ---------------------------------------------------------

// Each row: a script and, for some of its lines, what that line must show:
// every token that is not blank, in order, with the last part of its
// innermost scope (".hackcomp" left off); "-" for a token without one of
// its own. Lines without an expectation are only tokenized.
const HEADER = '20000 400 base.dat out.dat';
const GRAMMAR_CASES = [
  { name: 'the header on lines of its own, then a command', lines: [
    ['20000', [['20000', 'constant.numeric.hex.data-offset']]],
    ['0x400', [['0x400', 'constant.numeric.hex.archive-table-offset']]],
    ['"base file.dat" out.dat', [['"base file.dat"', 'string.quoted.double.file-name.source'],
      ['out.dat', 'string.unquoted.file-name.destination']]],
    ['D title.bin N Z', [['D', 'keyword.control.command.data'], ['title.bin', 'string.unquoted.file-name'],
      ['N', 'storage.type.offset.next-free'], ['Z', 'constant.language.mode.lzss']]]] },
  { name: 'the header and a command on one line', lines: [
    ['20 8 src.bin out.bin P P1 AA', [['20', 'constant.numeric.hex.data-offset'],
      ['8', 'constant.numeric.hex.archive-table-offset'], ['src.bin', 'string.unquoted.file-name.source'],
      ['out.bin', 'string.unquoted.file-name.destination'], ['P', 'keyword.control.command.hex'],
      ['P', 'storage.type.offset.position'], ['1', 'constant.numeric.hex.position'],
      ['AA', 'constant.numeric.hex.bytes']]]] },
  { name: 'D: each mode, a name in quotes or against the letter', lines: [
    [HEADER],
    ['D "my title.bin" P20000 A', [['D', 'keyword.control.command.data'],
      ['"my title.bin"', 'string.quoted.double.file-name'], ['P', 'storage.type.offset.position'],
      ['20000', 'constant.numeric.hex.position'], ['A', 'constant.language.mode.lzss-headed']]],
    ['Dfont.bin N R', [['D', 'keyword.control.command.data'], ['font.bin', 'string.unquoted.file-name'],
      ['N', 'storage.type.offset.next-free'], ['R', 'constant.language.mode.raw']]],
    // Lower-case modes place the data raw: a warning, a mistake shown.
    ['D menu.bin N z', [['D', 'keyword.control.command.data'], ['menu.bin', 'string.unquoted.file-name'],
      ['N', 'storage.type.offset.next-free'], ['z', 'invalid.illegal.mode']]]] },
  { name: 'offset expressions: relative markers, archive ids, data names', lines: [
    [HEADER],
    ['D logo.bin ++ N 30 Z', [['D', 'keyword.control.command.data'], ['logo.bin', 'string.unquoted.file-name'],
      ['++', 'keyword.operator.relative'], ['N', 'storage.type.offset.next-free'],
      ['30', 'constant.numeric.hex.relative'], ['Z', 'constant.language.mode.lzss']]],
    ['O A+3 4 +D"title.bin"4', [['O', 'keyword.control.command.number'], ['A', 'storage.type.offset.archive'],
      ['+3', 'constant.numeric.decimal.archive-id'], ['4', 'constant.numeric.decimal.count'],
      ['+', 'keyword.operator.relative'], ['D', 'storage.type.offset.data'],
      ['"title.bin"', 'variable.other.data-name.quoted'], ['4', 'constant.numeric.hex.relative']]],
    ['O P0x100 2 A-1', [['O', 'keyword.control.command.number'], ['P', 'storage.type.offset.position'],
      ['0x100', 'constant.numeric.hex.position'], ['2', 'constant.numeric.decimal.count'],
      ['A', 'storage.type.offset.archive'], ['-1', 'constant.numeric.decimal.archive-id']]],
    // "1" is no offset type (it counts as 0) and "234" is then skipped.
    ['O A3 4 1234', [['O', 'keyword.control.command.number'], ['A', 'storage.type.offset.archive'],
      ['3', 'constant.numeric.decimal.archive-id'], ['4', 'constant.numeric.decimal.count'],
      ['1', 'invalid.illegal.offset-type'], ['234', 'invalid.illegal.skipped']]]] },
  { name: 'a hex address takes every hex digit, as the program reads it', lines: [
    [HEADER],
    // P1F00A: the A is a hex digit of the address, so the mode stands on a
    // later line; the grammar shows the command as begun, not as complete.
    ['D x.bin P1F00A', [['D', 'keyword.control.command'], ['x.bin P1F00A', '-']]],
    // The relative number takes the A too.
    ['D x.bin +N A', [['D', 'keyword.control.command'], ['x.bin +N A', '-']]]] },
  { name: 'P: bare and quoted hex strings, dropped characters, a string over lines', lines: [
    [HEADER],
    ['P P200 "00 01 FF"', [['P', 'keyword.control.command.hex'], ['P', 'storage.type.offset.position'],
      ['200', 'constant.numeric.hex.position'], ['"', 'punctuation.definition.string.begin'],
      ['00', 'constant.numeric.hex.bytes'], ['01', 'constant.numeric.hex.bytes'],
      ['FF', 'constant.numeric.hex.bytes'], ['"', 'punctuation.definition.string.end']]],
    ['P N "0x01,02"', [['P', 'keyword.control.command.hex'], ['N', 'storage.type.offset.next-free'],
      ['"', 'punctuation.definition.string.begin'], ['0', 'constant.numeric.hex.bytes'],
      ['x', 'invalid.illegal.not-hex'], ['01', 'constant.numeric.hex.bytes'], [',', 'invalid.illegal.not-hex'],
      ['02', 'constant.numeric.hex.bytes'], ['"', 'punctuation.definition.string.end']]],
    ['P P10 "01 02', [['P', 'keyword.control.command.hex'], ['P', 'storage.type.offset.position'],
      ['10', 'constant.numeric.hex.position'], ['"', 'punctuation.definition.string.begin'],
      ['01', 'constant.numeric.hex.bytes'], ['02', 'constant.numeric.hex.bytes']]],
    ['03 04" D x.bin N Z', [['03', 'constant.numeric.hex.bytes'], ['04', 'constant.numeric.hex.bytes'],
      ['"', 'punctuation.definition.string.end'], ['D', 'keyword.control.command.data'],
      ['x.bin', 'string.unquoted.file-name'], ['N', 'storage.type.offset.next-free'],
      ['Z', 'constant.language.mode.lzss']]]] },
  { name: 'comments: quoted over lines, one word, the word on the next line', lines: [
    [HEADER],
    ['#"the title', [['#', 'punctuation.definition.comment'], ['"', 'punctuation.definition.comment.begin'],
      ['the title', 'comment.block.quoted']]],
    ['picture" P P1 AA', [['picture', 'comment.block.quoted'], ['"', 'punctuation.definition.comment.end'],
      ['P', 'keyword.control.command.hex'], ['P', 'storage.type.offset.position'],
      ['1', 'constant.numeric.hex.position'], ['AA', 'constant.numeric.hex.bytes']]],
    ['#title', [['#', 'punctuation.definition.comment'], ['title', 'comment.line.word.text']]],
    ['#', [['#', 'punctuation.definition.comment']]],
    ['  Palette', [['  Palette', 'comment.line.word']]],
    ['D x.bin N Z', [['D', 'keyword.control.command.data'], ['x.bin', 'string.unquoted.file-name'],
      ['N', 'storage.type.offset.next-free'], ['Z', 'constant.language.mode.lzss']]]] },
  { name: 'the trap: a bare comment of several words runs its capitals', lines: [
    [HEADER],
    ['# fix the Palette colours', [['#', 'punctuation.definition.comment'], ['fix', 'comment.line.word.text'],
      ['the', 'invalid.illegal.skipped'], ['P', 'keyword.control.command.hex'],
      ['a', 'invalid.illegal.offset-type'], ['l', 'invalid.illegal.not-hex'], ['e', 'constant.numeric.hex.bytes'],
      ['tt', 'invalid.illegal.not-hex'], ['e', 'constant.numeric.hex.bytes'],
      ['colours', 'invalid.illegal.skipped']]],
    ['# patch the Offset table', [['#', 'punctuation.definition.comment'], ['patch', 'comment.line.word.text'],
      ['the', 'invalid.illegal.skipped'], ['O', 'keyword.control.command'], ['ffset table', '-']]]] },
  { name: 'what the program skips: lower-case commands and stray text', lines: [
    [HEADER],
    ['d x.bin N Z', [['d', 'invalid.illegal.skipped'], ['x.bin', 'invalid.illegal.skipped'],
      ['N', 'invalid.illegal.skipped'], ['Z', 'invalid.illegal.skipped']]]] },
  { name: 'the source line', lines: [
    [HEADER],
    ['#"source size=2048 crc32=E5151DE2 sha1=aabc"', [['#', 'punctuation.definition.comment'],
      ['"', 'punctuation.definition.string.begin'], ['source', 'keyword.other.source-check'],
      ['size', 'variable.parameter.source-check'], ['=', 'keyword.operator.assignment'],
      ['2048', 'constant.numeric.source-check'], ['crc32', 'variable.parameter.source-check'],
      ['=', 'keyword.operator.assignment'], ['E5151DE2', 'constant.numeric.source-check'],
      ['sha1', 'variable.parameter.source-check'], ['=', 'keyword.operator.assignment'],
      ['aabc', 'constant.numeric.source-check'], ['"', 'punctuation.definition.string.end']]]] },
];

function innermost(scopes, base) {
  const last = scopes[scopes.length - 1];
  if (scopes.length <= base) return '-';
  // Scopes of a whole command or region are not the token's own.
  if (/^meta\.(command|commands|source-check)/.test(last)) return '-';
  return last.replace(/\.hackcomp$/, '');
}

// The tokens of a line that are not blank, adjoining ones of one scope
// joined; text without a scope of its own is shown trimmed.
function shown(line, tokens) {
  const out = [];
  let end = -1;
  for (const token of tokens) {
    const text = line.slice(token.startIndex, token.endIndex);
    const scope = innermost(token.scopes, 1);
    const previous = out[out.length - 1];
    if (previous && previous[1] === scope && end === token.startIndex) previous[0] += text;
    else out.push([text, scope]);
    end = token.endIndex;
  }
  return out.filter(([text]) => text.trim() !== '').map(([text, scope]) => [scope === '-' ? text.trim() : text, scope]);
}

async function loadGrammar() {
  const wasm = fs.readFileSync(fromEditors.resolve('vscode-oniguruma/release/onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const grammarPath = path.join(editors, 'hackcomp.tmLanguage.json');
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) => scopeName === 'source.hackcomp'
      ? textmate.parseRawGrammar(fs.readFileSync(grammarPath, 'utf8'), grammarPath) : null,
  });
  return registry.loadGrammar('source.hackcomp');
}

function checkGrammar(grammar) {
  for (const testCase of GRAMMAR_CASES) {
    let stack = textmate.INITIAL;
    testCase.lines.forEach(([line, want], index) => {
      const result = grammar.tokenizeLine(line, stack);
      stack = result.ruleStack;
      if (!want) return;
      const got = shown(line, result.tokens);
      check(JSON.stringify(got) === JSON.stringify(want),
        `${testCase.name}, line ${index + 1} ${JSON.stringify(line)}:\n     got  ${JSON.stringify(got)}\n     want ${JSON.stringify(want)}`);
    });
  }
  // The grammar's scopes claimed by the editor are the grammar's own.
  const contributed = manifest.contributes.grammars[0];
  check(contributed.scopeName === grammar._rootScopeName || contributed.scopeName === 'source.hackcomp',
    `the extension contributes scope ${contributed.scopeName}`);
}

// --- The problem matcher, against the real program's output ----------------

function matcherOf() {
  const matcher = manifest.contributes.problemMatchers.find((m) => m.name === 'hackcomp');
  return { matcher, regexp: new RegExp(matcher.pattern.regexp) };
}

function checkProblemMatcher(program) {
  const { matcher, regexp } = matcherOf();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'hackcomp-editors-'));
  try {
    fs.writeFileSync(path.join(folder, 'src.bin'), Buffer.alloc(16));
    // A warning (the bare comment), the notes of a data file that is not
    // there, an error that stops the build.
    fs.writeFileSync(path.join(folder, 'conf.txt'),
      '20 8 src.bin out.bin\n# fix the colours\nP P1 "ABC"\n\tD nope.bin N Z\n');
    const run = spawnSync(program, ['--check'], { cwd: folder, encoding: 'utf8' });
    if (!check(run.status === 1, `--check on the sample: status ${run.status}, ${run.error || run.stderr}`)) return;
    const lines = run.stderr.split('\n').filter((line) => line !== '');
    const found = lines.map((line) => regexp.exec(line)).filter(Boolean).map((m) => ({
      file: m[matcher.pattern.file], line: Number(m[matcher.pattern.line]), column: Number(m[matcher.pattern.column]),
      severity: m[matcher.pattern.severity], message: m[matcher.pattern.message],
    }));
    const located = lines.filter((line) => line.startsWith('conf.txt:'));
    check(found.length === located.length && found.length >= 3,
      `the matcher read ${found.length} of the ${located.length} located lines:\n${run.stderr}`);
    const want = [
      { line: 2, column: 7, severity: 'warning', start: 'Comment not quoted' },
      { line: 3, column: 6, severity: 'warning', start: 'Hex string "ABC" has an odd number of digits' },
      { line: 4, column: 4, severity: 'error', start: 'Can\'t open "nope.bin"' },
    ];
    for (const w of want) {
      const hit = found.find((f) => f.line === w.line && f.column === w.column && f.severity === w.severity &&
        f.file === 'conf.txt' && f.message.startsWith(w.start));
      check(hit, `no ${w.severity} at ${w.line}:${w.column} "${w.start}..." among ${JSON.stringify(found)}`);
    }
    // The echoed script lines and carets are not problems.
    check(!lines.some((line) => !line.startsWith('conf.txt:') && regexp.test(line)),
      'the matcher takes a line that is not a message');
    // Files are found beside the script: the tasks run there too.
    check(JSON.stringify(matcher.fileLocation) === JSON.stringify(['relative', '${fileDirname}']),
      `fileLocation ${JSON.stringify(matcher.fileLocation)}`);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// --- The tasks, with a stand-in for the editor's API ---------------------

function loadExtension(settings) {
  const made = { providers: {}, clients: [] };
  const vscode = {
    workspace: { getConfiguration: () => ({ get: (key, fallback) => (key in settings ? settings[key] : fallback) }) },
    window: { showWarningMessage: () => {} },
    tasks: { registerTaskProvider: (type, provider) => { made.providers[type] = provider; return { dispose() {} }; } },
    TaskScope: { Workspace: 'workspace' },
    TaskGroup: { Build: 'build-group' },
    ProcessExecution: class { constructor(process, args, options) { Object.assign(this, { process, args, options }); } },
    Task: class {
      constructor(definition, scope, name, source, execution, matchers) {
        Object.assign(this, { definition, scope, name, source, execution, matchers });
      }
    },
  };
  const file = path.join(editors, 'vscode', 'extension.js');
  const original = Module._load;
  // The language client as the extension uses it: what it was made with.
  const languageClient = {
    LanguageClient: class {
      constructor(id, name, server, client) {
        Object.assign(this, { id, name, server, client });
        made.clients.push(this);
      }
      start() { this.started = true; return Promise.resolve(); }
      stop() { return Promise.resolve(); }
    },
  };
  Module._load = function load(request, ...rest) {
    if (request === 'vscode') return vscode;
    if (request === 'vscode-languageclient/node') return languageClient;
    return original.call(this, request, ...rest);
  };
  try {
    delete require.cache[file];
    const extension = require(file);
    extension.activate({ subscriptions: [] });
  } finally {
    Module._load = original;
  }
  return made;
}

function checkTasks(program) {
  const provider = loadExtension({ program: '/opt/hackcomp/bin/hackcomp' }).providers.hackcomp;
  if (!check(provider, 'the extension registers no task provider of type "hackcomp"')) return;
  check(manifest.contributes.taskDefinitions.some((d) => d.type === 'hackcomp'), 'no task definition "hackcomp"');
  const tasks = provider.provideTasks();
  const runs = manifest.contributes.taskDefinitions[0].properties.run.enum;
  check(JSON.stringify(tasks.map((t) => t.definition.run)) === JSON.stringify(runs),
    `tasks ${tasks.map((t) => t.definition.run)} for runs ${runs}`);
  for (const task of tasks) {
    const e = task.execution;
    check(e.process === '/opt/hackcomp/bin/hackcomp', `task ${task.name} runs ${e.process}, not the setting`);
    // Without places in the messages the matcher would find nothing.
    check(e.args.some((a) => ['-v', '--check', '--strict'].includes(a)), `task ${task.name}'s messages have no place`);
    check(e.options.cwd === '${fileDirname}', `task ${task.name} runs in ${e.options.cwd}`);
    check(JSON.stringify(task.matchers) === '["$hackcomp"]', `task ${task.name} reads ${task.matchers}`);
    // The arguments are the program's own: it takes them (--help lists them).
    const help = spawnSync(program, ['--help'], { encoding: 'utf8' }).stdout;
    for (const arg of e.args.filter((a) => a.startsWith('-'))) check(help.includes(arg), `--help knows no ${arg}`);
  }
  check(tasks.filter((t) => t.group === 'build-group').length === 1, 'one task is the default build');
  const resolved = provider.resolveTask({ definition: { type: 'hackcomp', run: 'check', args: ['--strict'] } });
  check(resolved && JSON.stringify(resolved.execution.args) === '["--check","--strict"]',
    `a task's own args: ${resolved && resolved.execution.args}`);
  check(provider.resolveTask({ definition: { type: 'hackcomp', run: 'frobnicate' } }) === undefined,
    'an unknown run makes a task');
  const fallback = loadExtension({}).providers.hackcomp.provideTasks()[0];
  check(fallback.execution.process === 'hackcomp', `without the setting the tasks run ${fallback.execution.process}`);
}

// The language server: started with the program the setting names, for
// hackcomp scripts on disk, unless the setting turns it off.
function checkLanguageClient(program) {
  const clients = loadExtension({ program: '/opt/hackcomp/bin/hackcomp' }).clients;
  if (!check(clients.length === 1, `the extension made ${clients.length} language clients`)) return;
  const [client] = clients;
  check(client.started, 'the language client is not started');
  check(client.server.command === '/opt/hackcomp/bin/hackcomp', `the server runs ${client.server.command}`);
  check(JSON.stringify(client.server.args) === '["--lsp"]', `the server's arguments ${client.server.args}`);
  const help = spawnSync(program, ['--help'], { encoding: 'utf8' }).stdout;
  check(help.includes('--lsp'), '--help knows no --lsp');
  check(JSON.stringify(client.client.documentSelector) === '[{"scheme":"file","language":"hackcomp"}]',
    `the client serves ${JSON.stringify(client.client.documentSelector)}`);
  check(loadExtension({ languageServer: false }).clients.length === 0, 'hackcomp.languageServer: false starts a server');
  check(manifest.contributes.configuration.properties['hackcomp.languageServer'], 'no setting hackcomp.languageServer');
}

async function main() {
  const at = process.argv.indexOf('--program');
  const program = at > 0 ? path.resolve(process.argv[at + 1]) : null;
  if (!program) {
    console.error('usage: editor_test.js --program PATH-TO-HACKCOMP');
    process.exit(2);
  }
  checkGrammar(await loadGrammar());
  checkProblemMatcher(program);
  checkTasks(program);
  checkLanguageClient(program);
  if (problems.length) {
    for (const p of problems) console.log(`FAIL ${p}`);
    console.log(`${problems.length} problems`);
    process.exit(1);
  }
  console.log(`ok   ${GRAMMAR_CASES.length} grammar cases, the problem matcher on the program's output, the tasks, the language client`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
