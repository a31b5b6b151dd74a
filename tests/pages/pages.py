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
"""

import re
import shutil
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
    line: int  # of the line that starts the block, counted from 1
    mark: str  # the mark's text, empty when there is none
    text: list  # the block's lines as the reader sees them


def pages(source):
    found = []
    for pattern in PAGE_PATTERNS:
        found += sorted(str(path.relative_to(source)) for path in Path(source).glob(pattern))
    return found


def markdown_block_at(lines, index):
    """The block that starts on line INDEX (its fence, or its first indented line), as (the line after it, its
    lines), or None."""
    previous = lines[index - 1] if index > 0 else ""
    if lines[index].startswith("```"):
        end = index + 1
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        return end + 1, lines[index + 1:end]
    if lines[index].startswith("    ") and (previous.strip() == "" or ANY_MARK.match(previous)):
        end = index
        while end < len(lines) and (lines[end].startswith("    ") or
                                    (lines[end].strip() == "" and end + 1 < len(lines) and
                                     lines[end + 1].startswith("    "))):
            end += 1
        return end, [text[4:] for text in lines[index:end]]
    return None


def unroff(line):
    for escape, text in ROFF_ESCAPES:
        line = line.replace(escape, text)
    return line


def roff_block_at(lines, index):
    """The block that starts on line INDEX (its .EX or .nf), as markdown_block_at gives it, its lines as the terminal
    shows them."""
    if lines[index] not in (".EX", ".nf"):
        return None
    end_line = ".EE" if lines[index] == ".EX" else ".fi"
    end = index + 1
    while end < len(lines) and lines[end] != end_line:
        end += 1
    return end + 1, [unroff(text) for text in lines[index + 1:end]]


def blocks_of(source, page, problems):
    """The blocks of PAGE with their marks; a stray or misspelt mark is added to PROBLEMS."""
    lines = (Path(source) / page).read_text(encoding="utf-8").split("\n")
    block_at, convention = (roff_block_at, ROFF_MARK) if page.endswith(".1") else (markdown_block_at, MARKDOWN_MARK)
    blocks = []
    index = 0
    while index < len(lines):
        found = block_at(lines, index)
        if found:
            mark = convention.match(lines[index - 1]) if index > 0 else None
            blocks.append(Block(page, index + 1, mark.group(1) if mark else "", found[1]))
            index = found[0]
        else:
            line = lines[index]
            if ANY_MARK.match(line) and (index + 1 == len(lines) or not block_at(lines, index + 1)):
                problems.append(f"{page}:{index + 1}: a mark that is not on the line before a block: {line}")
            elif ANY_MARK.match(line) and not convention.match(line):
                problems.append(f"{page}:{index + 1}: a mark not written as the convention writes it: {line}")
            index += 1
    return blocks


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


def marks(source):
    """What is wrong with the marks of the pages under SOURCE, and the names of the test marks."""
    problems = []
    found = [block for page in pages(source) for block in blocks_of(source, page, problems)]
    names = {}
    for block in found:
        if not block.mark and is_command(block):
            problems.append(f"{block.page}:{block.line}: a command without a mark: {block.text[0]}")
        if block.mark.startswith("test: "):
            name = block.mark[len("test: "):]
            if name in names:
                problems.append(f"{block.page}:{block.line}: test: {name} is also at {names[name]}")
            names[name] = f"{block.page}:{block.line}"
    return problems, set(names)


def block(source, page, mark):
    """The lines of the block of PAGE marked MARK (test: NAME or output: NAME); raises LookupError unless there is
    exactly one."""
    wanted = [found for found in blocks_of(source, page, []) if found.mark == mark]
    if len(wanted) != 1:
        raise LookupError(f"{len(wanted)} blocks marked {mark} in {page}")
    return wanted[0].text
