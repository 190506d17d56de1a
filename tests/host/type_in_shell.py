"""Types lines into a real interactive shell through a pseudo-terminal, each followed by a Tab,
and prints each line as the completion left it, one per output line.

    type_in_shell.py bash|zsh COMPLETION_FILE BIN_DIRECTORY LINE...

bash sources the completion file; zsh finds it in its directory, as its own completion system
does, and keeps no dump file; neither keeps a history file.
"""
import os
import pty
import select
import sys
import time

shell, completion, bin_directory, typed_lines = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
pid, terminal = pty.fork()
if pid == 0:
    # No history file: the shell writes nothing outside the test's own directories.
    os.environ.update({"PATH": bin_directory + ":" + os.environ["PATH"], "PS1": "$ ", "TERM": "dumb",
                       "INPUTRC": "/dev/null", "HISTFILE": ""})
    if shell == "zsh":
        os.execv("/usr/bin/zsh", ["zsh", "-f", "-i"])
    os.execv("/bin/bash", ["bash", "--norc", "--noprofile", "-i"])


def read_until(marker, seconds=20):
    data = b""
    deadline = time.time() + seconds
    while marker not in data and time.time() < deadline:
        if select.select([terminal], [], [], 0.1)[0]:
            try:
                data += os.read(terminal, 4096)
            except OSError:
                break
    return data


def read_until_quiet(quiet=0.3, seconds=15):
    """What the shell writes until it has written nothing for `quiet` seconds: a completion that
    runs fss on a loaded machine takes as long as it takes."""
    data = b""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if not select.select([terminal], [], [], quiet)[0]:
            break
        try:
            data += os.read(terminal, 4096)
        except OSError:
            break
    return data


def await_children(seconds=120):
    """Until the shell has no child left: a completion that runs fss waits for it, which on a
    loaded machine (or under a sanitizer) may take seconds, long after the shell last wrote."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as listed:
                if not listed.read().split():
                    return
        except OSError:
            return
        read_until_quiet(0.05, 0.05)


if shell == "zsh":
    setup = ("PS1='$ '; fpath=(%s $fpath); autoload -Uz compinit; compinit -D -u; echo READY\n"
             % os.path.dirname(completion))
else:
    setup = "source '%s'; bind 'set bell-style none'; echo READY\n" % completion
os.write(terminal, setup.encode())
read_until(b"READY\r\n")
time.sleep(0.3)
read_until(b"$ ", 1)
for typed in typed_lines:
    os.write(terminal, typed.encode() + b"\t")
    read_until_quiet()
    await_children()
    read_until_quiet()
    # The completed line goes back out between marks: to its start, "echo <<<", to its end, ">>>".
    os.write(terminal, b"\x01echo \"<<<\"\x05\">>>\"\n")
    text = read_until(b">>>\r\n", 60).decode(errors="replace")
    start = text.rfind("<<<")
    print(text[start + 3:text.rfind(">>>")] if start >= 0 else "(no line)")
os.write(terminal, b"exit\n")
# A shell that does not leave (a completion still running, say) is ended: the test has its lines.
for _ in range(100):
    if os.waitpid(pid, os.WNOHANG)[0] != 0:
        break
    read_until_quiet(0.1, 0.1)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
