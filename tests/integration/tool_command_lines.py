"""What the tool's `-h` says it accepts, and the command lines that files outside the tool
(manifests, CI recipes, a crontab) write for it, read the way the tool's option parser and
a POSIX shell would read them."""

import re
import shlex
import subprocess
from dataclasses import dataclass
from pathlib import PurePosixPath

from conftest import tool_env, tool_path

# An option line of the usage listing: "  -name" for a switch, "  -name type" for an option
# that takes a value.
_OPTION_LINE = re.compile(r"  -([A-Za-z0-9][A-Za-z0-9-]*)(?: ([a-z]+))?")
_TOOL_VARIABLE = re.compile(r"\bMDP_E2E_[A-Z0-9_]+\b")


@dataclass(frozen=True)
class ToolHelp:
    options: dict  # option name -> True when it takes a value
    variables: frozenset  # the MDP_E2E_* environment variables the text names


def read_tool_help():
    """Runs the built tool with -h (the listing goes to standard error)."""
    res = subprocess.run([tool_path(), "-h"], env=tool_env(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=30, stdin=subprocess.DEVNULL)
    assert res.returncode == 0, res.stderr
    text = (res.stdout + res.stderr).decode()
    options = {}
    for line in text.splitlines():
        m = _OPTION_LINE.fullmatch(line)
        if m:
            options[m.group(1)] = m.group(2) is not None
    assert "backend" in options and "duration" in options, text
    return ToolHelp(options, frozenset(_TOOL_VARIABLE.findall(text)))


def parse_options(args, help_):
    """Reads `args` as the tool's option parser does. Returns the options by name (the last
    one wins; a switch maps to True) and what the parser would make of them that the writer
    did not mean: an option it does not know, an option missing its value, or a word that is
    not an option (parsing stops there, and every option after it is silently ignored)."""
    values, problems = {}, []
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--":
            if i + 1 < len(args):
                problems.append(f"arguments after --: {args[i + 1:]}")
            break
        if not arg.startswith("-") or arg == "-" or arg.startswith("---"):
            problems.append(f"{arg!r} is not an option: the options after it are ignored")
            break
        name, eq, value = arg.lstrip("-").partition("=")
        if name not in help_.options:
            problems.append(f"-{name} is not an option of the tool")
        elif not help_.options[name]:
            values[name] = True
        elif eq:
            values[name] = value
        elif i + 1 < len(args):
            values[name] = args[i + 1]
            i += 1
        else:
            problems.append(f"-{name} lacks its value")
        i += 1
    return values, problems


def duration_seconds(duration):
    """A duration option's value in the tool's text form (90s, 1m30s, 1.5h, 500ms), in
    seconds."""
    units = {"h": 3600, "m": 60, "s": 1, "ms": 0.001}
    parts = re.findall(r"(\d+(?:\.\d+)?)(ms|h|m|s)", duration)
    assert parts and "".join(n + u for n, u in parts) == duration, duration
    return sum(float(n) * units[u] for n, u in parts)


def _words(script):
    lexer = shlex.shlex(script.replace("\\\n", " "), posix=True, punctuation_chars=True)
    lexer.whitespace_split = True
    lexer.commenters = "#"
    return list(lexer)


def _is_operator(word):
    return word != "" and all(c in "();<>|&" for c in word)


def tool_invocations(script):
    """The argument lists of every call of mdp-e2e in a shell script, also inside `sh -c`."""
    found = []
    words = _words(script)
    for i, word in enumerate(words):
        if PurePosixPath(word).name == "mdp-e2e":
            args = []
            for w in words[i + 1:]:
                if _is_operator(w) or w.startswith(">") or w.startswith("2>"):
                    break
                args.append(w)
            found.append(args)
        elif word == "-c" and i > 0 and PurePosixPath(words[i - 1]).name in ("sh", "bash"):
            if i + 1 < len(words):
                found.extend(tool_invocations(words[i + 1]))
    return found


def shell_variables(text):
    """The names of the shell variables a script expands ($NAME or ${NAME})."""
    return set(re.findall(r"\$\{?([A-Za-z_][A-Za-z0-9_]*)", text))
