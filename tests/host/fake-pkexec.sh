#!/bin/sh
# Stands in for pkexec in the host's tests: records its arguments (NUL-separated) to
# $FAKE_PKEXEC_RECORD, then exits with $FAKE_PKEXEC_EXIT, or runs the command it was
# given without raising anything when that is "run".
for argument in "$@"; do
  printf '%s\0' "$argument"
done >>"$FAKE_PKEXEC_RECORD"
if [ "$FAKE_PKEXEC_EXIT" = run ]; then
  exec "$@"
fi
exit "${FAKE_PKEXEC_EXIT:-0}"
