// Tasks for conf.txt: a build, a dry run and a build with its map page, each
// run by hackcomp in the folder of the open file, whose messages the
// $hackcomp problem matcher reads (relative to that same folder).
'use strict';
const vscode = require('vscode');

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

function activate(context) {
  context.subscriptions.push(vscode.tasks.registerTaskProvider('hackcomp', {
    provideTasks() {
      return Object.keys(RUNS).map((run) => taskFor({ type: 'hackcomp', run }, vscode.TaskScope.Workspace));
    },
    resolveTask(task) {
      return taskFor(task.definition, task.scope || vscode.TaskScope.Workspace);
    },
  }));
}

function deactivate() {}

module.exports = { activate, deactivate };
