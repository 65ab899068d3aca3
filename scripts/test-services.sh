# Sourced by scripts/test (bash). Starts private services for the tests and
# stops every daemon it started, by PID, on exit. A service that cannot start
# is reported and left out: the tests that need it skip with a reason.
#   system bus + udevd + udisksd (root only), session bus, Xvfb,
#   PulseAudio with two null sinks and a null source, dunst, a tray host.

VT_SVC=$(mktemp -d /tmp/velmaris-svc.XXXXXX)
VT_PIDS=()
export VELMARIS_SVC_DIR=$VT_SVC

vt_stop_services() {
  local p dev back mp
  while read -r dev back; do
    case "$back" in "$VT_SVC"/*)
      for src in "$dev" "$dev"p[0-9]*; do
        [[ -b $src ]] || continue
        for mp in $(findmnt -rn -S "$src" -o TARGET 2>/dev/null); do umount -l "$mp" || true; done
      done
      losetup -d "$dev" || true ;;
    esac
  done < <(losetup -nl -O NAME,BACK-FILE 2>/dev/null || true)
  for ((i=${#VT_PIDS[@]}-1; i>=0; i--)); do
    kill "${VT_PIDS[i]}" 2>/dev/null || true
  done
  for p in "${VT_PIDS[@]}"; do
    for _ in $(seq 30); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$VT_SVC"
}
trap vt_stop_services EXIT

vt_wait() {  # vt_wait "what" command...   (10 s)
  local what=$1; shift
  for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "services: $what did not come up; tests that need it will skip" >&2
  return 1
}

export XDG_RUNTIME_DIR=$VT_SVC/xdg
export CI_TEST_TMP=$VT_SVC/tmp
export VELMARIS_TEST_TMP=$VT_SVC/tmp
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$VT_SVC/tmp"

if [[ $(id -u) -eq 0 ]]; then
  cat > "$VT_SVC/system.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$VT_SVC/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
  <includedir>/etc/dbus-1/system.d</includedir>
</busconfig>
CONF
  if p=$(dbus-daemon --config-file="$VT_SVC/system.conf" --fork --print-pid=1 2>"$VT_SVC/sysbus.log"); then
    VT_PIDS+=("$p")
    export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$VT_SVC/system_bus_socket
    # A udevd that answered once may be gone later (one started by an
    # earlier run ends with that run): the loop-image tests then cannot see
    # their file systems. A watcher checks every second and starts a udevd
    # of its own whenever the ping fails; it ends that udevd when it stops.
    (
      u=
      trap '[[ -n $u ]] && kill "$u" 2>/dev/null; exit 0' TERM
      while :; do
        if ! udevadm control --ping >/dev/null 2>&1; then
          [[ -n $u ]] && kill "$u" 2>/dev/null
          /lib/systemd/systemd-udevd >>"$VT_SVC/udevd.log" 2>&1 &
          u=$!
          for _ in $(seq 50); do udevadm control --ping >/dev/null 2>&1 && break; sleep 0.1; done
          udevadm trigger --subsystem-match=block --action=add 2>/dev/null || true
        fi
        sleep 1 & wait $!
      done
    ) &
    VT_PIDS+=("$!")
    vt_wait udevd udevadm control --ping || true
    udevadm trigger --subsystem-match=block --action=add 2>/dev/null || true
    udevadm settle -t 10 2>/dev/null || true
    if [[ -x /usr/libexec/udisks2/udisksd ]]; then
      /usr/libexec/udisks2/udisksd >"$VT_SVC/udisksd.log" 2>&1 &
      VT_PIDS+=("$!")
      vt_wait udisksd gdbus introspect --system --dest org.freedesktop.UDisks2 \
              --object-path /org/freedesktop/UDisks2/Manager || true
    fi
  else
    echo "services: private system bus did not start" >&2
  fi
else
  echo "services: not root: no private system bus, udevd or udisksd (volume tests skip)" >&2
fi

if p=$(dbus-daemon --session --fork --print-pid=1 --address="unix:path=$XDG_RUNTIME_DIR/bus" 2>/dev/null); then
  VT_PIDS+=("$p")
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
fi

if command -v Xvfb >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$VT_SVC/display" >"$VT_SVC/xvfb.log" 2>&1 &
  VT_PIDS+=("$!")
  if vt_wait Xvfb test -s "$VT_SVC/display"; then
    export DISPLAY=:$(cat "$VT_SVC/display")
  fi
fi

if command -v pulseaudio >/dev/null 2>&1; then
  mkdir -p "$VT_SVC/pa-home"
  cat > "$VT_SVC/test.pa" <<'PA'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=speakers sink_properties=device.description=Speakers
load-module module-null-sink sink_name=headphones sink_properties=device.description=Headphones
load-module module-null-source source_name=mic description=Microphone
set-default-sink speakers
set-default-source mic
PA
  HOME=$VT_SVC/pa-home pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false \
    --file="$VT_SVC/test.pa" --log-target=file:"$VT_SVC/pulseaudio.log" >/dev/null 2>&1 &
  VT_PIDS+=("$!")
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  vt_wait pulseaudio pactl info || true
fi

if [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} && -n ${DISPLAY:-} ]] && command -v dunst >/dev/null 2>&1; then
  cat > "$VT_SVC/dunstrc" <<DUNST
[global]
    font = DejaVu Sans 10
    dmenu = /bin/false
    browser = /bin/false
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
DUNST
  dunst -config "$VT_SVC/dunstrc" >"$VT_SVC/dunst.log" 2>&1 &
  VT_PIDS+=("$!")
  vt_wait dunst gdbus call --session --dest org.freedesktop.Notifications \
          --object-path /org/freedesktop/Notifications \
          --method org.freedesktop.Notifications.GetServerInformation || true
fi

if [[ -n ${DISPLAY:-} ]] && command -v trayer >/dev/null 2>&1; then
  trayer --edge top --align right --widthtype pixel --width 200 --height 24 >"$VT_SVC/trayer.log" 2>&1 &
  VT_PIDS+=("$!")
fi

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
echo "services: up (DISPLAY=${DISPLAY:-none}, system bus ${DBUS_SYSTEM_BUS_ADDRESS:+private}${DBUS_SYSTEM_BUS_ADDRESS:-none}, pulse ${PULSE_SERVER:-none})"
