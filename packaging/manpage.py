#!/usr/bin/python3
"""Writes the manual page mdp-e2e.1 (roff) to standard output, from the two texts users already
read, so that the page never drifts from them: the usage listing of the built tool's `-h`
(which goes to standard error) and the README's "Options" and "Exit statuses" sections.

    packaging/manpage.py BINARY README.md DATE

Exits 1, naming the option, when `-h` lists an option that the README's option table does
not mention."""

import re
import subprocess
import sys

SUMMARY = "test a running market-data pipeline end to end"


def roff(text):
    """Markdown inline text as roff: code spans bold, links as their text, roff's specials
    escaped."""
    out = []
    pieces, at = [], 0
    for m in re.finditer(r"(`+)(.+?)\1(?!`)", text):
        pieces += [text[at:m.start()], m.group(2)]
        at = m.end()
    pieces.append(text[at:])
    for i, part in enumerate(pieces):
        code = i % 2 == 1
        if code:
            if part.startswith(" ") and part.endswith(" ") and part.strip():
                part = part[1:-1]
        else:
            part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
        part = part.replace("\\", "\\e").replace("-", "\\-")
        if code:
            out.append("\\fB" + part + "\\fR")
        else:
            out.append(re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part))
    line = "".join(out)
    return "\\&" + line if line.startswith((".", "'")) else line


def cells(row):
    """The cells of a Markdown table row; a `|` inside a code span is not a separator."""
    result, cell, ticks = [], "", 0
    body = row.strip()[1:-1] if row.strip().endswith("|") else row.strip()[1:]
    i = 0
    while i < len(body):
        c = body[i]
        if c == "`":
            run = len(body[i:]) - len(body[i:].lstrip("`"))
            ticks = 0 if ticks == run else (run if ticks == 0 else ticks)
            cell += body[i:i + run]
            i += run
            continue
        if c == "|" and ticks == 0:
            result.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    result.append(cell.strip())
    return result


def section(readme, title):
    """The Markdown lines of the README section `## title`, up to the next heading of that
    level."""
    lines = readme.split("\n")
    start = lines.index("## " + title) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def render_section(lines, out):
    """A README section: its table as tagged paragraphs (first cell the tag, the others the
    text), its paragraphs as paragraphs; indented code is left out."""
    table = [l for l in lines if l.startswith("|")]
    for row in table[2:]:
        c = cells(row)
        out.append(".TP")
        out.append(roff(c[0]))
        if len(c) == 3:  # option, default, meaning
            out.append(roff(c[2] + (f" (default: {c[1]})" if c[1] else "")))
        else:
            out.append(roff(" ".join(c[1:])))
    paragraph, macro = [], ".PP"

    def flush():
        if paragraph:
            out.append(macro)
            out.append(roff(" ".join(paragraph)))
            paragraph.clear()

    for l in lines + [""]:
        if l.startswith("|") or l.startswith("    "):
            continue
        item = re.match(r"(\d+\.|[-*]) ", l)
        if item:  # a list item: its own paragraph, hanging from its number or bullet
            flush()
            mark = item.group(1) if item.group(1)[0].isdigit() else "\\(bu"
            macro = f'.IP "{mark}" 4'
            l = l[item.end():]
        if l.strip():
            paragraph.append(l.strip())
        else:
            flush()
            macro = ".PP"


def usage_options(listing):
    """(name, argument word, usage) for each option of the usage listing."""
    options = []
    for line in listing.split("\n")[1:]:
        m = re.fullmatch(r"  -(\S+)(?: (\S+))?", line)
        if m:
            options.append([m.group(1), m.group(2) or "", ""])
        elif line.startswith("    \t") and options:
            options[-1][2] = line[5:]
    return options


def main():
    binary, readme_path, date = sys.argv[1:4]
    listing = subprocess.run([binary, "-h"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             check=True).stderr.decode()
    version = subprocess.run([binary, "-version"], stdout=subprocess.PIPE, check=True)
    version = version.stdout.decode().split("\n")[0].split(" ")[1]
    readme = open(readme_path, encoding="utf-8").read()
    options_md = section(readme, "Options")
    table_text = "\n".join(l for l in options_md if l.startswith("|"))
    options = usage_options(listing)
    for name, _, _ in options:
        if not re.search(r"`-" + re.escape(name) + r"[` ]", table_text):
            sys.exit(f"manpage: the README's option table does not mention -{name}")

    out = [f'.TH MDP\\-E2E 1 "{date}" "mdp\\-e2e {roff(version)}" "User Commands"',
           ".SH NAME", "mdp\\-e2e \\- " + SUMMARY,
           ".SH SYNOPSIS", ".B mdp\\-e2e", "[\\fIoptions\\fR]",
           ".SH DESCRIPTION"]
    intro = readme.split("\n## ")[0].split("\n")[1:]
    render_section([l for l in intro if not l.startswith("Where things are")], out)
    out.append(".SH OPTIONS")
    out.append("As listed by \\fBmdp\\-e2e \\-h\\fR:")
    for name, word, usage in options:
        out.append(".TP")
        out.append(f"\\fB\\-{roff(name)}\\fR" + (f" \\fI{roff(word)}\\fR" if word else ""))
        out.append(roff(usage))
    out.append(".SS Details")
    render_section(options_md, out)
    out.append(".SH \"EXIT STATUS\"")
    render_section(section(readme, "Exit statuses"), out)
    out += [".SH \"SEE ALSO\"",
            "\\fBmdp\\-e2e\\-reference\\-backend\\fR(1),",
            "/usr/share/doc/mdp\\-e2e/README.md"]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
