# omniidl back end of the QOR bindings: one IDL file -> one <base>.hh/<base>.cc pair.
#
#   omniidl -p <idlc dir> -b qorcxx [-I<dir>...] -Wbo=<out dir>[,inc=<dir>...][,dep=<file>]
#           [,units=<list file>,root=<dir>] <file>.idl
#
# o     directory the pair is written to (default: the current directory)
# inc   an include directory of the preprocessor, repeated; used to find the
#       included IDL files for the dependency file
# dep   writes a make-style dependency file (the pair depends on every IDL file
#       the main file includes, directly or not)
# units the list of IDL files of the library (one path a line, relative to root);
#       it tells which header declares an interface that the IDL file only
#       forward-declares but takes as an in argument
#
# Only the main file's declarations are generated; included IDL files become
# #include "<base>.hh". Errors are reported as file:line and fail the run.

import os
import re
import sys

import jinja2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import qormodel  # noqa: E402

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")


def parse_args(args):
    opts = {"o": ".", "inc": [], "dep": None, "units": None, "root": None}
    for a in args:
        key, _, value = a.partition("=")
        if key == "inc":
            opts["inc"].append(value)
        elif key in opts:
            opts[key] = value
        else:
            sys.stderr.write("qorcxx: unknown back-end argument '%s'\n" % a)
            sys.exit(1)
    return opts


def unit_files(opts):
    if not opts["units"]:
        return []
    root = opts["root"] or os.path.dirname(os.path.abspath(opts["units"]))
    out = []
    with open(opts["units"]) as fh:
        for line in fh:
            line = line.split("#", 1)[0].strip()
            if line:
                out.append(os.path.join(root, line))
    return out


def wrap(prefix, items, suffix="", width=100):
    """prefix + items joined by ", " + suffix on one line when it fits; else
    filled up to width, continuation lines aligned under the first item (or
    indented by four when the prefix is long)."""
    one = prefix + ", ".join(items) + suffix
    if len(one) <= width or not items:
        return one
    lines = []
    pad = " " * len(prefix)
    line, fresh = prefix, True
    if len(prefix) > width // 2:
        pad = " " * (len(prefix) - len(prefix.lstrip()) + 4)
        lines.append(prefix.rstrip())
        line = pad
    for i, it in enumerate(items):
        piece = it + ("," if i + 1 < len(items) else suffix)
        if not fresh and len(line) + 1 + len(piece) > width:
            lines.append(line)
            line, fresh = pad, True
        line += ("" if fresh else " ") + piece
        fresh = False
    lines.append(line)
    return "\n".join(lines)


def bases(x, suffix):
    """An interface's IDL bases from the root down, each with suffix: every
    virtual base is named in the initialiser lists of the copy constructors
    (and the factory's), the root's first as they are constructed."""
    return [b + suffix for b in reversed(x.chain)]


def copies(x, suffix):
    return bases(x, suffix + "(o)")


def environment():
    env = jinja2.Environment(loader=jinja2.FileSystemLoader(TEMPLATES), trim_blocks=True,
                             lstrip_blocks=True, keep_trailing_newline=True,
                             undefined=jinja2.StrictUndefined)
    env.globals.update(wrap=wrap, bases=bases, copies=copies)
    return env


def tidy(text):
    """At most one blank line in a row, none before a closing brace."""
    text = re.sub(r"\n{3,}", "\n\n", text)
    return re.sub(r"\n\n(\s*})", r"\n\1", text)


def write_if_changed(path, text):
    """Unchanged outputs keep their time stamps, so nothing downstream rebuilds."""
    try:
        with open(path) as fh:
            if fh.read() == text:
                os.utime(path, None)
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w") as fh:
        fh.write(text)
    os.replace(tmp, path)


def run(tree, args):
    opts = parse_args(args)
    main = tree.file()
    base = os.path.splitext(os.path.basename(main))[0]
    try:
        unit = qormodel.Unit(tree, base, opts["inc"], unit_files(opts))
    except qormodel.IdlError as e:
        sys.stderr.write("%s\n" % e)
        sys.exit(1)

    env = environment()
    hh = env.get_template("unit.hh.j2").render(u=unit, idl=os.path.basename(main))
    cc = env.get_template("unit.cc.j2").render(u=unit, idl=os.path.basename(main))
    os.makedirs(opts["o"], exist_ok=True)
    hh_path = os.path.join(opts["o"], base + ".hh")
    cc_path = os.path.join(opts["o"], base + ".cc")
    write_if_changed(hh_path, tidy(hh))
    write_if_changed(cc_path, tidy(cc))

    if opts["dep"]:
        deps = [os.path.abspath(main)] + qormodel.all_includes(main, opts["inc"])
        with open(opts["dep"], "w") as fh:
            fh.write("%s %s: %s\n" % (os.path.abspath(hh_path), os.path.abspath(cc_path),
                                      " ".join(d.replace(" ", "\\ ") for d in deps)))
