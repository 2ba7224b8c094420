#!/usr/bin/env python3
"""The layering of the tree as a check: every #include of the program's sources is resolved to the
unit it names (one of our folders, or a Qt module), and an include that points up or sideways fails.

    check_layers.py [SOURCE_ROOT]

Prints one line per include that breaks a rule, then "N passed, N failed" over the rules checked.
The units, what each may include and the concern graph of app/core are the tables below; they are
the same as ARCHITECTURE.md draws them.
"""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
QT_ROOTS = ["/usr/include/x86_64-linux-gnu/qt6", "/usr/include/qt6", "/usr/include/aarch64-linux-gnu/qt6"]

# Unit of a source file, from its path below the root: the first rule that matches wins.
UNITS = [
    (r"platform/files/", "platform_files"),
    (r"platform/", "platform"),
    (r"netpack/", "netpack"),
    (r"utility/controls/", "utility_controls"),
    (r"utility/", "utility"),
    (r"mailproto/", "mailproto"),
    (r"app/core/([a-z]+)/", r"core/\1"),
    (r"app/core/", "core"),
    (r"app/(widgets|dialogs|mainwindow|adapters)/", r"forms/\1"),
    (r"app/TarvolinApp\.", "forms/application"),
    (r"app/", "forms"),
]

BELOW_CORE = {"mailproto", "utility", "platform", "platform_files", "netpack", "core"}
CORE_CONCERNS = ["sending", "message", "headers", "headerlist", "session", "security", "settings", "store",
                 "diagnostics", "window"]
BELOW_FORMS = BELOW_CORE | {"utility_controls"} | {"core/" + c for c in CORE_CONCERNS}

# What each unit may include of ours besides itself, and which Qt modules it may use.
ALLOWED = {
    "platform_files": (set(), {"QtCore"}),
    "platform": ({"platform_files"}, {"QtCore"}),
    "netpack": (set(), {"QtCore", "QtNetwork"}),
    "utility": ({"platform", "platform_files"}, {"QtCore"}),
    "utility_controls": ({"utility", "platform", "platform_files"}, {"QtCore", "QtGui", "QtWidgets"}),
    "mailproto": ({"netpack", "platform_files"}, {"QtCore", "QtNetwork"}),
    "core": (BELOW_CORE - {"core"}, {"QtCore", "QtGui"}),
    "forms": (None, None),  # the program's start may use everything below it
    # The windows: widgets serve the dialogs, the dialogs and the adapters serve the main window.
    "forms/application": (BELOW_FORMS, None),
    "forms/widgets": (BELOW_FORMS, None),
    "forms/dialogs": (BELOW_FORMS | {"forms/widgets"}, None),
    "forms/adapters": (BELOW_FORMS | {"forms/widgets", "forms/dialogs"}, None),
    "forms/mainwindow": (BELOW_FORMS | {"forms/widgets", "forms/dialogs", "forms/adapters",
                                         "forms/application"}, None),
}

# The concern folders of app/core include each other only along these arrows.
CONCERNS = {  # keys: CORE_CONCERNS
    "sending": {"headers", "security", "settings"},
    "message": {"store", "window"},
    "headers": {"session", "settings", "store"},
    "headerlist": {"settings", "store"},
    "session": {"settings", "store"},
    "security": {"settings"},
    "settings": set(),
    "store": set(),
    "diagnostics": set(),
    "window": set(),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def unit_of(rel):
    for pattern, name in UNITS:
        m = re.match(pattern, rel)
        if m:
            return m.expand(name)
    return None


def include_dirs():
    """The folders an include is looked up in, as the build sets them."""
    dirs = ["platform", "platform/files", "netpack", "utility", "utility/controls", "mailproto", "app", "app/widgets",
            "app/dialogs", "app/core"]
    mp = os.path.join(ROOT, "mailproto")
    dirs += ["mailproto/" + d for d in sorted(os.listdir(mp)) if os.path.isdir(os.path.join(mp, d))]
    return [d for d in dirs if os.path.isdir(os.path.join(ROOT, d))]


def qt_module(name):
    """The Qt module an angle include names, or None for a header that is not Qt's."""
    if "/" in name:
        head = name.split("/", 1)[0]
        return head if head.startswith("Qt") else None
    if not name.startswith("Q"):
        return None
    for root in QT_ROOTS:
        if not os.path.isdir(root):
            continue
        for module in sorted(os.listdir(root)):
            if os.path.isfile(os.path.join(root, module, name)):
                return module
    return None


def allowed_target(unit, target):
    if target == unit:
        return True
    if unit.startswith("core/"):
        concern = unit[5:]
        if target in BELOW_CORE:
            return True
        if target.startswith("core/"):
            return target[5:] in CONCERNS.get(concern, set())
        return False
    ours, _ = ALLOWED.get(unit, (set(), set()))
    return ours is None or target in ours


def allowed_module(unit, module):
    key = "core" if unit.startswith("core/") else unit
    _, modules = ALLOWED.get(key, (set(), set()))
    return modules is None or module in modules


def sources():
    for top in ("platform", "netpack", "utility", "mailproto", "app"):
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    yield os.path.join(dirpath, f)


def main():
    dirs = include_dirs()
    faults, checked = [], 0
    for path in sources():
        rel = os.path.relpath(path, ROOT)
        unit = unit_of(rel)
        with open(path, encoding="utf-8", errors="replace") as fh:
            for lineno, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                checked += 1
                if kind == "<":
                    module = qt_module(name)
                    if module and not allowed_module(unit, module):
                        faults.append(f"{rel}:{lineno}: {unit} may not use {module} (<{name}>)")
                    continue
                candidates = [os.path.join(os.path.dirname(path), name)] + [os.path.join(ROOT, d, name) for d in dirs]
                found = next((c for c in candidates if os.path.isfile(c)), None)
                if found is None:
                    continue  # a generated file (moc) or a system header in quotes
                target = unit_of(os.path.relpath(os.path.realpath(found), ROOT))
                if target and not allowed_target(unit, target):
                    faults.append(f'{rel}:{lineno}: {unit} may not include {target} ("{name}")')
    for fault in faults:
        print(fault)
    print(f"layering: {checked - len(faults)} passed, {len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
