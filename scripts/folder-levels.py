#!/usr/bin/env python3
"""Prints the layers our folders form, drawn from the includes between them.

A folder under src/ (or bench/) that includes none of ours is level 1; any other is one
more than the highest level among the folders it includes. Exits 1 when two folders
include each other, directly or through others, or when the levels pass the limit, so
that a dependency running upward is caught when it is written, not when it has grown.
"""
import os
import re
import sys

LIMIT = 8
ROOTS = ("src", "bench")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_includes(top):
    edges = {}
    for root in ROOTS:
        for here, _, names in os.walk(os.path.join(top, root)):
            for name in names:
                if not name.endswith((".h", ".cpp")):
                    continue
                folder = os.path.relpath(here, top)
                wanted = edges.setdefault(folder, set())
                with open(os.path.join(here, name), encoding="utf-8", errors="replace") as source:
                    for line in source:
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        for candidate in (os.path.join(here, match.group(1)),
                                          os.path.join(top, "src", match.group(1))):
                            if os.path.isfile(candidate):
                                target = os.path.relpath(os.path.dirname(candidate), top)
                                if target != folder:
                                    wanted.add(target)
                                break
    for targets in list(edges.values()):
        for target in targets:
            edges.setdefault(target, set())
    return edges


def circles(edges):
    """Groups of folders that reach each other (Tarjan's strongly connected components)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges[node]):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def levels(edges):
    level = {}

    def of(node, path=()):
        if node not in level:
            if node in path:  # a circle; reported separately
                return 0
            level[node] = 1 + max((of(t, path + (node,)) for t in edges[node]), default=0)
        return level[node]

    for node in edges:
        of(node)
    return level


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    edges = folder_includes(top)
    level = levels(edges)
    for node in sorted(edges, key=lambda n: (level[n], n)):
        print(f"{level[node]}  {node:<16} -> {' '.join(sorted(edges[node])) or '(none of ours)'}")
    deepest = max(level.values(), default=0)
    print(f"{len(edges)} folders on {deepest} levels")
    failed = False
    for group in circles(edges):
        print("folders that include each other: " + " ".join(group), file=sys.stderr)
        failed = True
    if deepest > LIMIT:
        print(f"more than {LIMIT} levels", file=sys.stderr)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
