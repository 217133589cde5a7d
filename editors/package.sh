#!/usr/bin/env bash
# Packages the editor files into OUT (default build/editors): the VS Code
# extension as hackcomp-VERSION.vsix, made by vsce from a staged copy that
# takes the grammar, the licence and the language client, and the Notepad++ language as
# hackcomp-notepad++.xml. The extension's version must be the project's.
# Usage: editors/package.sh [OUT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
out=${1:-$top/build/editors}
version=$(sed -n 's/^project(hackcomp VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
extension_version=$(node -p "require('$here/vscode/package.json').version")
if [ "$extension_version" != "$version" ]; then
    echo "editors/vscode/package.json has version $extension_version, the project $version" >&2
    exit 1
fi
[ -x "$here/node_modules/.bin/vsce" ] || (cd "$here" && npm ci --no-audit --no-fund)
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/vscode-extension
rm -rf "$stage"
mkdir -p "$stage/syntaxes"
cp -a "$here/vscode/." "$stage/"
cp "$here/hackcomp.tmLanguage.json" "$stage/syntaxes/"
cp "$top/LICENSE" "$stage/"
# The language client and what it needs, as editors/vscode/package-lock.json pins them.
(cd "$stage" && npm ci --omit=dev --no-audit --no-fund --loglevel=error)
(cd "$stage" && "$here/node_modules/.bin/vsce" package --allow-missing-repository \
    --out "$out/hackcomp-$version.vsix")
cp "$here/notepad++/hackcomp.xml" "$out/hackcomp-notepad++.xml"
