"""Runs omniidl and passes on everything it prints and its exit status, less
the one warning its -nc option prints on every run.

QORTreeModelNlsIDL.idl needs -nc (identifiers that differ only in case), so
without this filter every build would repeat a warning that says nothing
about the file being built.
   python3 omniidl-filter.py <omniidl> <argument>...
"""
import subprocess
import sys

NC_WARNING = b"omniidl: Warning: -nc option means omniidl will silently accept invalid IDL."


def main():
    try:
        proc = subprocess.run(sys.argv[1:], stderr=subprocess.PIPE)
    except OSError as e:
        sys.stderr.write(f"omniidl-filter: cannot run omniidl: {e}\n")
        return 127
    kept = [line for line in proc.stderr.splitlines(keepends=True)
            if line.rstrip(b"\r\n") != NC_WARNING]
    sys.stderr.buffer.write(b"".join(kept))
    sys.stderr.flush()
    # A signal ends omniidl with a negative code; report it as a shell would.
    return proc.returncode if proc.returncode >= 0 else 128 - proc.returncode


if __name__ == "__main__":
    sys.exit(main())
