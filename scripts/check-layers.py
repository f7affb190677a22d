#!/usr/bin/env python3
"""Checks the walls between the layers of the library and the program.

Fails when a file under libs/, stubhost/ or tools/ includes a header of a higher layer, a private
header (*_p.h) of another folder, a header name that two folders hold, or when a folder
with sources belongs to no layer.

    scripts/check-layers.py [--graph] [ROOT]    check the checkout (default: this one)
    scripts/check-layers.py --self-test         show that each rule catches its fault

--graph also prints how many includes go from each layer to each lower one.
"""

import os
import re
import sys
import tempfile

# Lowest first: a layer includes its own folders and those of the layers before it. The CMake
# targets in libs/installer/CMakeLists.txt follow the same order.
LAYERS = [
    ('foundation', ['libs/installer/foundation']),
    ('binarydata', ['libs/installer/binarydata']),
    ('remote', ['libs/installer/remote']),
    ('engine', ['libs/installer/operations', 'libs/installer/repository',
                'libs/installer/components', 'libs/installer/core']),
    ('wizard', ['libs/installer/wizard']),
    # The program, and the tools built on the library beside it.
    ('program', ['stubhost', 'tools']),
]
CHECKED_TREES = ['libs', 'stubhost', 'tools']
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc', '.c')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def layer_folders():
    """(folder, layer index, layer name) for every folder of the table."""
    return [(folder, index, name) for index, (name, folders) in enumerate(LAYERS) for folder in folders]


def owner(path, folders):
    """The table folder that holds the relative path, or None."""
    for folder, index, name in folders:
        if path == folder or path.startswith(folder + '/'):
            return folder, index, name
    return None


def sources(root):
    for tree in CHECKED_TREES:
        top = os.path.join(root, tree)
        for directory, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, '/')


def resolve(root, includer, text, folders):
    """Every file of ours that the include text can name: next to the includer first, as the
    compiler looks for a quoted include, else in each layer folder."""
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), text)).replace(os.sep, '/')
    if os.path.isfile(os.path.join(root, beside)):
        return [beside]
    found = []
    for folder, _, _ in folders:
        candidate = folder + '/' + text
        if os.path.isfile(os.path.join(root, candidate)):
            found.append(candidate)
    return found


def check(root):
    """Returns (problems, edges); edges counts the includes from one layer (user, used)."""
    folders = layer_folders()
    problems = []
    edges = {}
    unowned = set()
    for path in sources(root):
        place = owner(path, folders)
        if place is None:
            unowned.add(os.path.dirname(path))
            continue
        folder, index, name = place
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                text = match.group(1)
                where = '%s:%d: #include "%s"' % (path, number, text)
                targets = resolve(root, path, text, folders)
                if len(targets) > 1:
                    problems.append('%s names more than one header: %s' % (where, ', '.join(targets)))
                    continue
                if not targets:
                    continue  # the toolkit, 7-Zip, the system or a generated file
                target = owner(targets[0], folders)
                if target is None:
                    continue  # unowned folders are reported once below
                target_folder, target_index, target_name = target
                if target_index > index:
                    problems.append('%s reaches up: %s (%s) is above %s (%s)'
                                    % (where, target_name, target_folder, name, folder))
                if os.path.basename(text).endswith('_p.h') and target_folder != folder:
                    problems.append('%s takes a private header of %s' % (where, target_folder))
                if target_index != index:
                    edges[(name, target_name)] = edges.get((name, target_name), 0) + 1
    for directory in sorted(unowned):
        problems.append('%s: holds sources but belongs to no layer (add it to LAYERS in '
                        'scripts/check-layers.py)' % directory)
    return problems, edges


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8') as out:
        out.write(text)


def self_test():
    """Each fault, put into a small clean tree of its own, must be found, and nothing else."""
    cases = [
        ('clean', {}, None),
        ('upward include', {'libs/installer/foundation/low.cpp': '#include "gui.h"\n'}, 'reaches up'),
        ('engine folder to wizard', {'libs/installer/components/script.cpp': '#include "gui.h"\n'},
         'reaches up'),
        ('private header of another folder',
         {'libs/installer/components/user.cpp': '#include "core_p.h"\n'}, 'private header'),
        ('header name in two folders', {'libs/installer/remote/errors.h': '\n'}, 'more than one header'),
        ('folder without a layer', {'libs/installer/newfolder/x.cpp': '\n'}, 'belongs to no layer'),
    ]
    base = {
        'libs/installer/foundation/errors.h': '#include <QString>\n',
        'libs/installer/foundation/errors.cpp': '#include "errors.h"\n#include "7zip/IStream.h"\n',
        'libs/installer/core/core.h': '#include "errors.h"\n',
        'libs/installer/core/core_p.h': '#include "core.h"\n',
        'libs/installer/core/core.cpp': '#include "core_p.h"\n#include "../foundation/errors.h"\n',
        'libs/installer/wizard/gui.h': '#include "core.h"\n',
        'stubhost/main.cpp': '#include "gui.h"\n#include "errors.h"\n',
    }
    failed = 0
    for name, extra, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in {**base, **extra}.items():
                write(root, path, text)
            problems, _ = check(root)
        if expected is None:
            good = not problems
        else:
            good = bool(problems) and all(expected in problem for problem in problems)
        print('%s: %s' % ('ok' if good else 'FAILED', name))
        for problem in problems:
            print('    ' + problem)
        failed += not good
    return 1 if failed else 0


def main(arguments):
    if '--self-test' in arguments:
        return self_test()
    graph = '--graph' in arguments
    rest = [a for a in arguments if a != '--graph']
    root = rest[0] if rest else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
    problems, edges = check(root)
    if graph:
        order = [name for name, _ in LAYERS]
        for (user, used), count in sorted(edges.items(), key=lambda e: (order.index(e[0][0]), order.index(e[0][1]))):
            print('%s includes %s: %d lines' % (user, used, count))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print('%d include(s) cross the walls between the layers: %s'
              % (len(problems), ' -> '.join(name for name, _ in LAYERS)), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
