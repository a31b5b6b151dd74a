#!/usr/bin/env python3
"""The command blocks of the pages, each taken from its page as written.

A block (an indented or fenced block in Markdown and in the zip's README, .EX/.EE or .nf/.fi in a man page) is
marked on the line right before it, in a comment that the reader does not see:
  <!-- test: NAME -->       .\\" test: NAME        a test runs it (rows in check-pages.py name it)
  <!-- not run: REASON -->  .\\" not run: REASON   a command that cannot run here, and why
  <!-- output: NAME -->     .\\" output: NAME      what the test NAME checks that the command before it prints
  <!-- output -->           .\\" output            what a program prints, although its first word is a command's
A block is a command, and must carry a mark, when its first line (past a `$ ` or `> ` prompt and an opening
parenthesis) starts with `#!` or a variable assignment, or with a word that names a shell builtin, a program on the
PATH or a Windows program (NAME.exe).

Usage: pages.py marks SOURCE               every command block marked, every mark on a block; lists the test marks
       pages.py block SOURCE PAGE MARK      prints the block marked MARK (test: NAME, say) as the page writes it
"""

import os
import re
import shutil
import sys
from dataclasses import dataclass
from pathlib import Path

PAGE_PATTERNS = ["README.md", "docs/*.md", "man/*.1", "packaging/windows/README.md.in"]

MARKDOWN_MARK = re.compile(r"^<!-- (test: \S+|not run: .+|output: \S+|output) -->$")
ROFF_MARK = re.compile(r'^\.\\" (test: \S+|not run: .+|output: \S+|output)$')
ANY_MARK = re.compile(r'^(<!-- |\.\\" )(test|not run|output)\b')

# The words of the POSIX shell that no PATH lookup finds.
SHELL_WORDS = {
    ".", ":", "[", "alias", "bg", "break", "case", "cd", "command", "continue", "echo", "eval", "exec", "exit",
    "export", "false", "fg", "for", "getopts", "hash", "if", "jobs", "kill", "printf", "pwd", "read", "readonly",
    "return", "set", "shift", "test", "times", "trap", "true", "type", "ulimit", "umask", "unalias", "unset", "until",
    "wait", "while",
}

# What a man page's example escapes, as it reads on the terminal.
ROFF_ESCAPES = [("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ti", "~"), ("\\&", ""), ("\\fI", ""),
                ("\\fB", ""), ("\\fR", ""), ("\\fP", ""), ("\\e", "\\")]


@dataclass
class Block:
    page: str
    line: int  # of the block's first line, counted from 1
    mark: str  # the mark's text, empty when there is none
    text: list  # the block's lines as the reader sees them


def pages(source):
    found = []
    for pattern in PAGE_PATTERNS:
        found += sorted(str(path.relative_to(source)) for path in Path(source).glob(pattern))
    return found


def markdown_blocks(page, lines, problems):
    blocks = []
    index = 0
    while index < len(lines):
        line = lines[index]
        previous = lines[index - 1] if index > 0 else ""
        mark = MARKDOWN_MARK.match(previous)
        if line.startswith("```"):
            end = index + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            blocks.append(Block(page, index + 2, mark.group(1) if mark else "", lines[index + 1:end]))
            index = end + 1
        elif line.startswith("    ") and (previous.strip() == "" or mark):
            end = index
            while end < len(lines) and (lines[end].startswith("    ") or
                                        (lines[end].strip() == "" and end + 1 < len(lines) and
                                         lines[end + 1].startswith("    "))):
                end += 1
            blocks.append(Block(page, index + 1, mark.group(1) if mark else "", [text[4:] for text in lines[index:end]]))
            index = end
        else:
            if ANY_MARK.match(line) and not (index + 1 < len(lines) and
                                             (lines[index + 1].startswith("    ") or
                                              lines[index + 1].startswith("```"))):
                problems.append(f"{page}:{index + 1}: a mark that is not on the line before a block: {line}")
            elif ANY_MARK.match(line) and not MARKDOWN_MARK.match(line):
                problems.append(f"{page}:{index + 1}: a mark not written as the convention writes it: {line}")
            index += 1
    return blocks


def unroff(line):
    for escape, text in ROFF_ESCAPES:
        line = line.replace(escape, text)
    return line


def roff_blocks(page, lines, problems):
    blocks = []
    index = 0
    while index < len(lines):
        line = lines[index]
        previous = lines[index - 1] if index > 0 else ""
        if line in (".EX", ".nf"):
            end_line = ".EE" if line == ".EX" else ".fi"
            end = index + 1
            while end < len(lines) and lines[end] != end_line:
                end += 1
            mark = ROFF_MARK.match(previous)
            blocks.append(Block(page, index + 2, mark.group(1) if mark else "",
                                [unroff(text) for text in lines[index + 1:end]]))
            index = end + 1
        else:
            if ANY_MARK.match(line) and not (index + 1 < len(lines) and lines[index + 1] in (".EX", ".nf")):
                problems.append(f"{page}:{index + 1}: a mark that is not on the line before a block: {line}")
            elif ANY_MARK.match(line) and not ROFF_MARK.match(line):
                problems.append(f"{page}:{index + 1}: a mark not written as the convention writes it: {line}")
            index += 1
    return blocks


def blocks_of(source, page, problems):
    lines = (Path(source) / page).read_text(encoding="utf-8").split("\n")
    if page.endswith(".1"):
        return roff_blocks(page, lines, problems)
    return markdown_blocks(page, lines, problems)


def is_command(block):
    if not block.text:
        return False
    line = re.sub(r"^(\$|>) ", "", block.text[0].strip()).lstrip("(")
    if line.startswith("#!") or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", line):
        return True
    word = re.match(r"[^\s;&|<>()]*", line).group(0)
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.+-]*", word):
        return False
    return word.lower().endswith(".exe") or word in SHELL_WORDS or shutil.which(word) is not None


def all_blocks(source, problems):
    found = []
    for page in pages(source):
        found += blocks_of(source, page, problems)
    return found


def marks(source):
    problems = []
    found = all_blocks(source, problems)
    names = {}
    for block in found:
        if not block.mark and is_command(block):
            problems.append(f"{block.page}:{block.line}: a command without a mark: {block.text[0]}")
        if block.mark.startswith("test: "):
            name = block.mark[len("test: "):]
            if name in names:
                problems.append(f"{block.page}:{block.line}: test: {name} is also at {names[name]}")
            names[name] = f"{block.page}:{block.line}"
    for problem in problems:
        print(problem)
    for name in sorted(names):
        print(f"test: {name}")
    return 1 if problems else 0


def block(source, page, mark):
    """The lines of the block of PAGE marked MARK (test: NAME or output: NAME); raises LookupError unless there is
    exactly one."""
    wanted = [found for found in blocks_of(source, page, []) if found.mark == mark]
    if len(wanted) != 1:
        raise LookupError(f"{len(wanted)} blocks marked {mark} in {page}")
    return wanted[0].text


def main(argv):
    if len(argv) == 3 and argv[1] == "marks":
        return marks(argv[2])
    if len(argv) == 5 and argv[1] == "block":
        print("\n".join(block(argv[2], argv[3], argv[4])))
        return 0
    print(__doc__.split("Usage: ")[1], file=sys.stderr, end="")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
