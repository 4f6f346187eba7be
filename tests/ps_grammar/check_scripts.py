#!/usr/bin/env python3
"""Reads every PowerShell script the core can build (the JSON lines of script_corpus) with an
independent grammar, tree-sitter-powershell, and checks each one:
  - it parses with no error and no missing node, except exactly the bare-word comma list
    "-Profile Domain,Private,Public", which the grammar does not read;
  - every outside text the script holds lies inside one string literal: a single-quoted literal
    that reads back as exactly that text, or a JSON string inside a single-quoted here-string;
  - inside single-quoted literals every quote PowerShell reads as a single quote (U+0027 and
    U+2018 to U+201B, which the grammar takes for ordinary characters) is doubled in its own
    form, and no line inside a here-string begins with such a quote and "@" (its end).

Usage: check_scripts.py [--self-test] CORPUS-PROGRAM
--self-test first feeds the checks scripts with known faults and requires each to be caught.
"""
import json
import subprocess
import sys

import tree_sitter
import tree_sitter_powershell

SINGLE_QUOTES = "'\u2018\u2019\u201a\u201b"
ALLOWED_BARE_LIST = "-Profile Domain,Private,Public"
PARSER = tree_sitter.Parser(tree_sitter.Language(tree_sitter_powershell.language()))


def nodes(node):
    yield node
    for child in node.children:
        yield from nodes(child)


def read_single_quoted(text):
    """The value of a single-quoted literal's text; raises on a quote that is not doubled."""
    if len(text) < 2 or text[0] not in SINGLE_QUOTES or text[-1] not in SINGLE_QUOTES:
        raise ValueError(f"not a single-quoted literal: {text!r}")
    inner, value, i = text[1:-1], [], 0
    while i < len(inner):
        if inner[i] in SINGLE_QUOTES:
            if i + 1 >= len(inner) or inner[i + 1] != inner[i]:
                raise ValueError(f"a lone quote U+{ord(inner[i]):04X} in the literal {text!r}")
            i += 1
        value.append(inner[i])
        i += 1
    return "".join(value)


def json_strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for element in value:
            yield from json_strings(element)
    elif isinstance(value, dict):
        for key, element in value.items():
            yield key
            yield from json_strings(element)


def read_here_string(text):
    """The JSON strings of a single-quoted here-string's body; raises when a line would end it."""
    lines = text.split("\n")
    if lines[0] != "@'" or lines[-1] != "'@":
        raise ValueError(f"not a here-string standing on lines of its own: {text!r}")
    body = lines[1:-1]
    for line in body:
        if len(line) >= 2 and line[0] in SINGLE_QUOTES and line[1] == "@":
            raise ValueError(f"a line inside the here-string ends it: {line!r}")
    return set(json_strings(json.loads("\n".join(body))))


def allowed_spans(source):
    spans, start = [], 0
    while (at := source.find(ALLOWED_BARE_LIST.encode(), start)) >= 0:
        begin = at + len("-Profile ")
        spans.append((begin, at + len(ALLOWED_BARE_LIST)))
        start = at + 1
    return spans


def problems(script, values):
    """Every fault of one script, as texts; none when it passes."""
    found = []
    source = script.encode("utf-8")
    tree = PARSER.parse(source)
    spans = allowed_spans(source)
    literals, here_values = [], set()
    for node in nodes(tree.root_node):
        if node.type == "ERROR" or node.is_missing:
            if not any(begin <= node.start_byte and node.end_byte <= end for begin, end in spans):
                context = source[max(0, node.start_byte - 30):node.end_byte + 30].decode("utf-8", "replace")
                found.append(f"{'missing' if node.is_missing else 'error'} node at byte {node.start_byte}: {context!r}")
        text = source[node.start_byte:node.end_byte].decode("utf-8")
        try:
            if node.type == "verbatim_string_characters":
                literals.append(read_single_quoted(text))
            elif node.type == "verbatim_here_string_characters":
                here_values |= read_here_string(text)
        except ValueError as e:
            found.append(str(e))
    for value in values:
        if value not in literals and value not in here_values:
            found.append(f"the outside text {value!r} is not one string literal")
    return found


SELF_TEST = [
    # (what the fault is, script, outside texts)
    ("a value closing its literal", "New-NetFirewallRule -RemoteAddress 'x'; Remove-Item C:\\ -Recurse; ''", ["x'; Remove-Item C:\\ -Recurse; '"]),
    ("U+2018 not doubled", "New-NetFirewallRule -RemoteAddress 'a\u2018; Stop-Computer; \u2018b'", ["a\u2018; Stop-Computer; \u2018b"]),
    ("U+201B doubled by an apostrophe", "$a = 'x\u201b''y'", ["x\u201by"]),
    ("a value outside any literal", "New-NetFirewallRule -RemoteAddress 203.0.113.7", ["203.0.113.7"]),
    ("a value in a double-quoted string", 'Write-Output "$(Stop-Computer)"', ["$(Stop-Computer)"]),
    ("a here-string ended inside", "$r = ConvertFrom-Json @'\n[\"a\"]\n'@\nStop-Computer\n'@", ["a"]),
    ("a here-string ended by U+2019", "$r = ConvertFrom-Json @'\n[\"a\",\n\u2019@\"b\"]\n'@", ["a"]),
    ("a bare-word list beside the one allowed", "Set-NetFirewallProfile -Profile Domain,Private -Enabled True", []),
    ("an unclosed block", "foreach ($p in @('a')) {", []),
]
SELF_TEST_PASSING = [
    ("the allowed bare-word list", "Set-NetFirewallProfile -Profile Domain,Private,Public -Enabled True", []),
    ("quotes doubled in their own forms", "$a = 'x''y\u2018\u2018z\u201b\u201b'", ["x'y\u2018z\u201b"]),
    ("a JSON string in a here-string", "$r = ConvertFrom-Json @'\n[\"'@ \\n\"]\n'@", ["'@ \n"]),
]


def self_test():
    failed = False
    for what, script, values in SELF_TEST:
        if not problems(script, values):
            print(f"self-test: not caught: {what}", file=sys.stderr)
            failed = True
    for what, script, values in SELF_TEST_PASSING:
        if found := problems(script, values):
            print(f"self-test: wrongly refused: {what}: {found}", file=sys.stderr)
            failed = True
    return not failed


def main(argv):
    args = [a for a in argv if a != "--self-test"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    if "--self-test" in argv and not self_test():
        return 1
    corpus = subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()
    builders, failures = set(), 0
    for line in corpus:
        entry = json.loads(line)
        builders.add(entry["builder"])
        for problem in problems(entry["script"], entry["values"]):
            failures += 1
            print(f"{entry['builder']}: {problem}", file=sys.stderr)
    if failures:
        return 1
    print(f"{len(corpus)} scripts from {len(builders)} builders read cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
