#!/usr/bin/env python3
# Writes units.cc, the library's one load object: it calls the units' load
# functions in the order given on the command line (the order of
# idl-units.txt), so the order of registration is fixed by the language and
# not by the order in which the linker lays out static initialisers.
#
#   qorunits.py -o <units.cc> <unit> [<unit> ...]

import argparse
import os

import jinja2

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-o", required=True)
    ap.add_argument("units", nargs="*")
    args = ap.parse_args()
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True,
                             undefined=jinja2.StrictUndefined)
    text = env.get_template("units.cc.j2").render(units=args.units)
    tmp = args.o + ".tmp"
    with open(tmp, "w") as fh:
        fh.write(text)
    os.replace(tmp, args.o)


if __name__ == "__main__":
    main()
