#!/usr/bin/env python3
"""Holds the #include lines of src/ to the layering of src/CMakeLists.txt.

A module is a folder of src/ (src/platform/gtk and src/platform/testing count as modules of
their own). The rules:
  - no two modules include each other, directly or through others (no cycle);
  - url includes no other module; platform only url;
  - the backend (platform/gtk) and the test double (platform/testing) only platform and url;
  - no module of the core includes the backend or the test double;
  - every source file is listed in the CMakeLists.txt of its folder (else it is not built).
The program's entry point (src/app/main.cpp) is in no library: it joins the core and the
backend, so it may include both.

Usage: check_layers.py SRC_DIR          exit 1 and a line per fault when the rules are broken
       check_layers.py --self-test      checks that broken trees are caught
"""
import pathlib
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
ENTRY_POINTS = {"app/main.cpp"}
BACKENDS = {"platform/gtk", "platform/testing"}
ALLOWED = {
    "url": set(),
    "platform": {"url"},
    "platform/gtk": {"platform", "url"},
    "platform/testing": {"platform", "url"},
}


def module_of(relative):
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] == "platform" and "/".join(parts[:2]) in BACKENDS:
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 else None


def include_graph(src):
    """module -> {included module: first file that includes it}"""
    graph = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h"):
            continue
        relative = path.relative_to(src).as_posix()
        if relative in ENTRY_POINTS:
            continue
        module = module_of(relative)
        if module is None:
            continue
        edges = graph.setdefault(module, {})
        for included in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = module_of(included)
            if target is None or target == module or not (src / included).exists():
                continue  # a header of the module itself, or not one of ours
            edges.setdefault(target, relative)
    return graph


def find_cycle(graph):
    """One cycle as a list of modules (first repeated last), or None."""
    state = {}
    stack = []

    def visit(module):
        state[module] = "open"
        stack.append(module)
        for target in sorted(graph.get(module, {})):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        stack.pop()
        state[module] = "done"
        return None

    for module in sorted(graph):
        if module not in state:
            found = visit(module)
            if found:
                return found
    return None


def unlisted_sources(src):
    """The .cpp files of src/ that the CMakeLists.txt of their folder does not name."""
    found = []
    for path in sorted(src.rglob("*.cpp")):
        relative = path.relative_to(src).as_posix()
        if relative in ENTRY_POINTS:
            continue
        lists = path.parent / "CMakeLists.txt"
        listed = lists.exists() and re.search(r"(^|\s)" + re.escape(path.name) + r"(\s|\)|$)",
                                              lists.read_text(encoding="utf-8"), re.MULTILINE)
        if not listed:
            found.append(f"{relative}: not listed in {path.parent.relative_to(src).as_posix()}/CMakeLists.txt, so not built")
    return found


def faults(src):
    graph = include_graph(src)
    found = unlisted_sources(src)
    for module, edges in sorted(graph.items()):
        for target, where in sorted(edges.items()):
            if module in ALLOWED:
                if target not in ALLOWED[module]:
                    found.append(f"{where}: {module} may not include {target}")
            elif target in BACKENDS:
                found.append(f"{where}: the core module {module} may not include {target}")
    cycle = find_cycle(graph)
    if cycle:
        steps = [f"{a} -> {b} ({graph[a][b]})" for a, b in zip(cycle, cycle[1:])]
        found.append("modules include each other: " + ", ".join(steps))
    return found


def self_test():
    roots = []

    def tree(files, unlisted=()):
        root = pathlib.Path(tempfile.mkdtemp(prefix="zano-layers-"))
        roots.append(root)
        for name, includes in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("".join(f'#include "{i}"\n' for i in includes))
            if name.endswith(".cpp") and name not in ENTRY_POINTS and name not in unlisted:
                with open(path.parent / "CMakeLists.txt", "a") as lists:
                    lists.write(f"  {path.name}\n")
        return root

    sound = {
        "url/url.hpp": [],
        "platform/platform.hpp": ["url/url.hpp"],
        "platform/gtk/gtk.cpp": ["platform/platform.hpp"],
        "settings/settings.hpp": ["url/url.hpp"],
        "shell/shell.cpp": ["settings/settings.hpp", "platform/platform.hpp", "shell/shell.hpp"],
        "shell/shell.hpp": [],
        "commands/commands.cpp": ["shell/shell.hpp"],
        "app/main.cpp": ["platform/gtk/gtk.hpp", "commands/commands.hpp"],
        "platform/gtk/gtk.hpp": [],
        "commands/commands.hpp": [],
    }
    broken = {
        "a cycle through a third module": {"shell/shell.cpp": ["settings/settings.hpp"],
                                           "settings/settings.cpp": ["commands/commands.hpp"],
                                           "commands/commands.cpp": ["shell/shell.hpp"]},
        "the backend calling shell code": {"platform/gtk/gtk.cpp": ["shell/shell.hpp"]},
        "the core including the test double": {"shell/x.cpp": ["platform/testing/fake.hpp"]},
        "the platform including the core": {"platform/bridge.cpp": ["commands/commands.hpp"]},
    }
    problems = []
    if faults(tree(sound)):
        problems.append(f"a sound tree was refused: {faults(tree(sound))}")
    if not faults(tree(sound, unlisted={"shell/shell.cpp"})):
        problems.append("not caught: a source file left out of its CMakeLists.txt")
    for name, change in broken.items():
        files = dict(sound)
        for path, includes in change.items():
            files[path] = includes
            for included in includes:
                files.setdefault(included, [])
        if not faults(tree(files)):
            problems.append(f"not caught: {name}")
    for root in roots:
        shutil.rmtree(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = faults(pathlib.Path(sys.argv[1]))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
