# Sourced by the scripts that need an X display of their own.
#
# start_xvfb: starts Xvfb on a free display number, exports DISPLAY and
# registers stop_xvfb; the caller's EXIT trap must call stop_xvfb (the helper
# never replaces a trap the caller set).

ZORVA_XVFB_PID=
ZORVA_XVFB_SIZE=${ZORVA_XVFB_SIZE:-1024x768x24}

start_xvfb() {
  local numfile
  numfile=$(mktemp)
  # -displayfd: the server picks a free display and writes its number.
  Xvfb -displayfd 7 -screen 0 "$ZORVA_XVFB_SIZE" -nolisten tcp 7>"$numfile" </dev/null >/dev/null 2>&1 &
  ZORVA_XVFB_PID=$!
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -s $numfile ]] && break
    if ! kill -0 "$ZORVA_XVFB_PID" 2>/dev/null; then break; fi
    sleep 0.1
  done
  local num
  num=$(tr -dc 0-9 <"$numfile")
  rm -f "$numfile"
  if [[ -z $num ]]; then
    echo "xvfb: Xvfb did not start" >&2
    stop_xvfb
    return 1
  fi
  export DISPLAY=:$num
}

stop_xvfb() {
  if [[ -n $ZORVA_XVFB_PID ]]; then
    kill "$ZORVA_XVFB_PID" 2>/dev/null || true
    wait "$ZORVA_XVFB_PID" 2>/dev/null || true
    ZORVA_XVFB_PID=
  fi
}
