#!/bin/sh
# Runs the credential store test program against a real gnome-keyring: a private session bus, a fresh
# home and a keyring unlocked with a throwaway password. Nothing outlives the run.
set -eu
binary=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -m 0700 "$work/home" "$work/data" "$work/runtime"
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' \
  keyring-test "$binary" "$@"
