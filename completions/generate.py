#!/usr/bin/env python3
"""Fills a completion script template with the words the program accepts.

The words and their argument counts come from the program's own tables (the
build-time tool ostrel-cli-words), the descriptions and the fixed choices of an
argument ("--ci <auto|github|gitlab|none>") from its help text, so an option
added to the tables is completed without editing the scripts.
"""
import argparse
import re
import sys

# What the argument of a word is; a word not named here takes a free value.
ARGUMENT_KINDS = {
    "--stage": "workflow",
    "--install": "workflow",
    "--uninstall": "workflow",
    "--list": "name",
    "--use": "tool",
    "--input": "file",
    "--out": "file",
    "--log": "file",
    "--home": "directory",
}
# Processors take every word after them; these use the next one.
PROCESSORS_WITH_ARGUMENT = {"--list", "--uninstall", "--register"}

ZSH_ACTIONS = {
    "workflow": "_ostrel_cli_workflows",
    "name": "_ostrel_cli_list_entries",
    "tool": "(ostrel-cli tessary all)",
    "file": "_files",
    "directory": "_files -/",
}
FISH_ACTIONS = {
    "workflow": "-x -a '(__ostrel_cli_list_names Workflows)'",
    "name": "-x -a '(__ostrel_cli_list_names)'",
    "tool": "-x -a 'ostrel-cli tessary all'",
    "file": "-r -F",
    "directory": "-x -a '(__fish_complete_directories (commandline -ct))'",
}


def read_words(path):
    """(word, takes an argument) for every option and processor, in table order."""
    words = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "option":
                words.append((fields[1], fields[2] != "0"))
            elif fields[0] == "processor":
                words.append((fields[1], fields[1] in PROCESSORS_WITH_ARGUMENT))
            else:
                sys.exit(f"{path}: unexpected line {line!r}")
    return words


def read_help(path):
    """The first line of each word's description in the help text, and the
    choices of each word whose argument is one of a fixed list."""
    descriptions, choices = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = re.match(r"^ (\S.*?)\s*: (.*)$", line.rstrip("\n"))
            if not match:
                continue
            for part in match.group(1).split(" | "):
                word = part.split(" ")[0]
                descriptions[word] = match.group(2).strip()
                listed = re.fullmatch(r"\S+ <([a-z0-9-]+(?:\|[a-z0-9-]+)+)>", part)
                if listed:
                    choices[word] = listed.group(1).split("|")
    return descriptions, choices


def bash_lists(words, choices):
    cases = [f"        {word})\n"
             f"            mapfile -t COMPREPLY < <(compgen -W '{' '.join(listed)}' -- \"$cur\")\n"
             f"            return\n"
             f"            ;;"
             for word, listed in choices.items()]
    return {
        "BASH_WORDS": " ".join(w for w, _ in words),
        "BASH_ARGUMENT_WORDS": " ".join(w for w, arg in words if arg),
        "BASH_CHOICE_CASES": "\n".join(cases),
    }


def zsh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def zsh_specs(words, descriptions, choices):
    specs = []
    for word, takes_argument in words:
        if not word.startswith("-"):
            continue  # bare words are offered beside the resource names
        description = re.sub(r"([\[\]:\\])", r"\\\1", descriptions.get(word, ""))
        spec = f"*{word}[{description}]"
        if takes_argument:
            kind = ARGUMENT_KINDS.get(word)
            if word in choices:
                spec += f":value:({' '.join(choices[word])})"
            else:
                spec += f":{kind or 'value'}:{ZSH_ACTIONS.get(kind, ' ')}"
        specs.append("    " + zsh_quote(spec))
    return {"ZSH_SPECS": "\n".join(specs)}


def fish_lines(words, descriptions, choices):
    lines = []
    for word, takes_argument in words:
        if word.startswith("--"):
            line = f"complete -c ostrel-cli -l {word[2:]}"
        elif word.startswith("-"):
            line = f"complete -c ostrel-cli -s {word[1:]}"
        else:
            line = f"complete -c ostrel-cli -n __fish_is_first_arg -a {word}"
        if word in choices:
            line += f" -x -a '{' '.join(choices[word])}'"
        elif takes_argument:
            line += " " + FISH_ACTIONS.get(ARGUMENT_KINDS.get(word), "-x")
        description = descriptions.get(word)
        if description:
            line += " -d " + "'" + description.replace("\\", "\\\\").replace("'", "\\'") + "'"
        lines.append(line)
    return {"FISH_COMPLETIONS": "\n".join(lines)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--words", required=True)
    parser.add_argument("--help-text", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    words = read_words(args.words)
    descriptions, choices = read_help(args.help_text)
    values = {**bash_lists(words, choices), **zsh_specs(words, descriptions, choices),
              **fish_lines(words, descriptions, choices)}
    with open(args.template, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], text)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
