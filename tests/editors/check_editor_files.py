#!/usr/bin/env python3
"""Checks the editor files that editors/package.sh made, as editors read them:
the VS Code extension (.vsix) is a package VS Code installs: its manifest
names the extension, this version and its package.json, every file that
package.json points at is in it, and what it holds is the tree's; the
Notepad++ language is a user-defined language of the form Notepad++ imports.
Usage: check_editor_files.py [FOLDER]   (default: build/editors)"""
import json
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
VSIX_NS = {"v": "http://schemas.microsoft.com/developer/vsx-schema/2011"}


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        return re.search(r"project\(hackcomp VERSION ([0-9.]+)", f.read()).group(1)


def tree_file(*parts):
    with open(os.path.join(TOP, *parts), "rb") as f:
        return f.read()


def check_vsix(path, version, problems):
    with zipfile.ZipFile(path) as vsix:
        names = set(vsix.namelist())
        for needed in ("[Content_Types].xml", "extension.vsixmanifest", "extension/package.json"):
            if needed not in names:
                problems.append(f"{os.path.basename(path)}: no {needed}")
                return
        manifest = ET.fromstring(vsix.read("extension.vsixmanifest"))
        identity = manifest.find("v:Metadata/v:Identity", VSIX_NS)
        want = {"Id": "hackcomp", "Publisher": "hackcomp", "Version": version}
        got = {key: identity.get(key) if identity is not None else None for key in want}
        if got != want:
            problems.append(f"the manifest's identity {got}, want {want}")
        if manifest.find("v:Installation/v:InstallationTarget[@Id='Microsoft.VisualStudio.Code']", VSIX_NS) is None:
            problems.append("the manifest does not target VS Code")
        assets = {a.get("Type"): a.get("Path") for a in manifest.findall("v:Assets/v:Asset", VSIX_NS)}
        if assets.get("Microsoft.VisualStudio.Code.Manifest") != "extension/package.json":
            problems.append(f"the manifest's code manifest asset is {assets.get('Microsoft.VisualStudio.Code.Manifest')}")
        for kind, where in assets.items():
            if where not in names:
                problems.append(f"asset {kind} at {where} is not in the package")
        types = ET.fromstring(vsix.read("[Content_Types].xml"))
        extensions = {d.get("Extension") for d in types}
        for name in names - {"[Content_Types].xml"}:
            ext = os.path.splitext(name)[1]
            if ext and ext not in extensions:
                problems.append(f"{name}: no content type for {ext}")

        package = json.loads(vsix.read("extension/package.json"))
        if package != json.loads(tree_file("editors", "vscode", "package.json")):
            problems.append("extension/package.json is not editors/vscode/package.json")
        if package.get("version") != version:
            problems.append(f"the extension's version {package.get('version')}, the project's {version}")
        contributes = package.get("contributes", {})
        pointed = [package.get("main")]
        pointed += [g.get("path") for g in contributes.get("grammars", [])]
        pointed += [l.get("configuration") for l in contributes.get("languages", [])]
        for target in pointed:
            inside = "extension/" + os.path.normpath(target or "")
            if inside not in names:
                problems.append(f"package.json points at {target}, which is not in the package")
        # The extension requires the language client at run time: every
        # dependency it names must travel inside the package.
        for dependency in package.get("dependencies", {}):
            if f"extension/node_modules/{dependency}/package.json" not in names:
                problems.append(f"the dependency {dependency} is not in the package")
        grammars = contributes.get("grammars", [])
        if grammars and vsix.read("extension/" + os.path.normpath(grammars[0]["path"])) != \
                tree_file("editors", "hackcomp.tmLanguage.json"):
            problems.append("the packaged grammar is not editors/hackcomp.tmLanguage.json")
        if not any(name.startswith("extension/LICENSE") for name in names):
            problems.append("the package holds no licence")


def check_notepad(path, problems):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        problems.append(f"{os.path.basename(path)}: not well-formed XML: {error}")
        return
    language = root.find("UserLang")
    if root.tag != "NotepadPlus" or language is None or language.get("udlVersion") != "2.1":
        problems.append(f"{os.path.basename(path)}: no <NotepadPlus><UserLang udlVersion=\"2.1\">")
        return
    keywords = {k.get("name"): (k.text or "") for k in language.iter("Keywords")}
    # Eight delimiters of three fields each, numbered 00 to 23.
    fields = re.findall(r"(\d\d)", keywords.get("Delimiters", ""))
    if fields[:24] != [f"{i:02d}" for i in range(24)]:
        problems.append(f"{os.path.basename(path)}: the delimiters are not the 24 numbered fields")
    styles = {s.get("name") for s in language.iter("WordsStyle")}
    for needed in ("DEFAULT", "COMMENTS", "KEYWORDS1", "DELIMITERS1", "DELIMITERS2"):
        if needed not in styles:
            problems.append(f"{os.path.basename(path)}: no style {needed}")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(TOP, "build", "editors")
    version = project_version()
    problems = []
    vsix = os.path.join(folder, f"hackcomp-{version}.vsix")
    notepad = os.path.join(folder, "hackcomp-notepad++.xml")
    for path in (vsix, notepad):
        if not os.path.isfile(path):
            problems.append(f"no {path} (editors/package.sh makes it)")
    if not problems:
        check_vsix(vsix, version, problems)
        check_notepad(notepad, problems)
    for problem in problems:
        print(f"FAIL {problem}")
    if problems:
        sys.exit(1)
    print(f"ok   {os.path.basename(vsix)} and {os.path.basename(notepad)}")


if __name__ == "__main__":
    main()
