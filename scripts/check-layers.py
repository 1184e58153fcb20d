#!/usr/bin/env python3
"""Checks the folder layering of the source tree.

Reads the layer table (scripts/layers.txt) and fails, naming the file and
line, when a file includes a folder of a higher layer or a sibling, or a
system header its layer may not include (only platform/ knows the system).

    check-layers.py [--root DIR] [--table FILE] [FILE ...]

Without FILE arguments every source file under the table's folders is
checked. Exit status: 0 clean, 1 violations found, 2 bad table or usage.
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The C++ standard library: open to every layer.
STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes
climits clocale cmath codecvt compare complex concepts condition_variable csetjmp csignal cstdarg cstddef
cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque exception execution filesystem
forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream iterator
latch limits list locale map memory memory_resource mutex new numbers numeric optional ostream queue
random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream
stack stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector version
""".split())


def read_table(path):
    """The layers: a list of (index, folders, allowed header prefixes)."""
    layers = []
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            folders_text, _, allowed_text = line.partition("|")
            folders = folders_text.split()
            if not folders:
                raise ValueError(f"{path}:{number}: a layer without folders")
            layers.append((len(layers), folders, allowed_text.split()))
    return layers


class Layering:
    def __init__(self, layers):
        self.level = {}
        self.allowed = {}
        for index, folders, allowed in layers:
            for folder in folders:
                if folder in self.level:
                    raise ValueError(f"folder {folder} named twice")
                self.level[folder] = index
                self.allowed[folder] = allowed

    def folder_of(self, path):
        """The deepest table folder holding path (root-relative, '/'), or None."""
        best = None
        for folder in self.level:
            if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
                best = folder
        return best

    def system_header_allowed(self, folder, header):
        if header in STANDARD_HEADERS:
            return True
        for prefix in self.allowed[folder]:
            if prefix == "*" or header == prefix or (prefix.endswith("/") and header.startswith(prefix)):
                return True
        return False


def resolve(root, path, name):
    """The root-relative path a quoted include names: from the root (the
    project's include root), else beside the including file."""
    if os.path.exists(os.path.join(root, name)):
        return name
    beside = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
    if not beside.startswith("../") and os.path.exists(os.path.join(root, beside)):
        return beside
    return name


def check_file(layering, root, path):
    """Violations of one root-relative file, as 'path:line: text'."""
    folder = layering.folder_of(path)
    if folder is None:
        return []
    problems = []
    own = layering.level[folder]
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, name = match.groups()
            if kind == "<":
                if not layering.system_header_allowed(folder, name):
                    problems.append(f"{path}:{number}: includes <{name}>, a system header only platform/ may "
                                    f"include ({folder}/ reaches it through a platform/ interface)")
                continue
            target = layering.folder_of(resolve(root, path, name))
            if target is None or target == folder:
                continue
            level = layering.level[target]
            if level > own:
                problems.append(f"{path}:{number}: includes \"{name}\": {target}/ is above {folder}/ "
                                f"(an upward call goes through an interface {folder}/ owns)")
            elif level == own:
                problems.append(f"{path}:{number}: includes \"{name}\": {target}/ is a sibling of {folder}/, "
                                f"not below it")
    return problems


def all_sources(layering, root):
    for folder in sorted(layering.level):
        top = os.path.join(root, folder)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def main(argv):
    parser = argparse.ArgumentParser(description="Checks the folder layering of the source tree.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--table", default=None, help="the layer table (default: ROOT/scripts/layers.txt)")
    parser.add_argument("files", nargs="*", help="root-relative files to check (default: every source file)")
    arguments = parser.parse_args(argv)
    root = os.path.abspath(arguments.root)
    table = arguments.table or os.path.join(root, "scripts", "layers.txt")
    try:
        layering = Layering(read_table(table))
    except (OSError, ValueError) as error:
        print(f"check-layers: {error}", file=sys.stderr)
        return 2
    files = arguments.files or list(all_sources(layering, root))
    problems = []
    for path in files:
        problems.extend(check_file(layering, root, path.replace(os.sep, "/")))
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) against the layer order in {table}", file=sys.stderr)
        return 1
    print(f"check-layers: {len(files)} files follow the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
