# shellcheck shell=bash
# Sourced by the scripts that make a Wine prefix. The Windows user they run
# as has a name with letters beyond ASCII, as many players' names do, so that
# %APPDATA%, the download root, the client, the self-update, session.toml and
# the launcher's log all live under such a path. Wine names the profile after
# USER when the prefix is made.
export USER="Peña Álvarez" LOGNAME="Peña Álvarez"
