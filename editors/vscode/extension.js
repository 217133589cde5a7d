// The language server (hackcomp --lsp) for conf.txt, and tasks: a build, a
// dry run and a build with its map page, each run by hackcomp in the folder
// of the open file, whose messages the $hackcomp problem matcher reads
// (relative to that same folder).
'use strict';
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

// What each task runs: -v and --check give every message its place in
// conf.txt, which is what the problem matcher reads.
const RUNS = {
  build: { label: 'build', args: ['-v'] },
  check: { label: 'check (dry run)', args: ['--check'] },
  map: { label: 'build and write map.html', args: ['-v', '--map', 'map.html'] },
};

function program() {
  return vscode.workspace.getConfiguration('hackcomp').get('program') || 'hackcomp';
}

function taskFor(definition, scope) {
  const run = RUNS[definition.run];
  if (!run) return undefined;
  const args = run.args.concat(Array.isArray(definition.args) ? definition.args : []);
  const execution = new vscode.ProcessExecution(program(), args, { cwd: '${fileDirname}' });
  const task = new vscode.Task(definition, scope, run.label, 'hackcomp', execution, ['$hackcomp']);
  if (definition.run === 'build') task.group = vscode.TaskGroup.Build;
  return task;
}

// The server checks the unsaved text as the program would build it, and
// answers hover, definition, outline, completion, inlay hints and quick fixes.
function startLanguageServer(context) {
  if (!vscode.workspace.getConfiguration('hackcomp').get('languageServer', true)) return;
  const server = { command: program(), args: ['--lsp'] };
  client = new LanguageClient('hackcomp', 'hackcomp', server, {
    documentSelector: [{ scheme: 'file', language: 'hackcomp' }],
  });
  context.subscriptions.push({ dispose: () => client && client.stop() });
  client.start().catch((error) => {
    vscode.window.showWarningMessage(`hackcomp --lsp could not start (${error.message}); set hackcomp.program to the program's full path`);
  });
}

function activate(context) {
  startLanguageServer(context);
  context.subscriptions.push(vscode.tasks.registerTaskProvider('hackcomp', {
    provideTasks() {
      return Object.keys(RUNS).map((run) => taskFor({ type: 'hackcomp', run }, vscode.TaskScope.Workspace));
    },
    resolveTask(task) {
      return taskFor(task.definition, task.scope || vscode.TaskScope.Workspace);
    },
  }));
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
