#!/usr/bin/env bash
# A GlusterFS volume on loopback, mounted twice, standing for one file server
# shared by two client machines. Everything lives under one folder.
#
#   gluster_volume.sh up DIR coherent|default   start glusterd, make and start
#                                                the volume, mount it at DIR/m1
#                                                and DIR/m2
#   gluster_volume.sh down DIR                  unmount, stop, remove
#
# "coherent" turns off every client-side cache that can hide one client's
# writes from another (and mounts with direct I/O, and with no time for
# which the kernel keeps a file's size or a name it looked up); "sizes"
# is that but for the sizes, which the kernel keeps for a second; "default"
# keeps the volume as GlusterFS makes it. Exit status 77: GlusterFS or FUSE
# is missing.
set -euo pipefail
action=${1:?up or down}
dir=${2:?folder}
mode=${3:-coherent}
# Bricks find glusterd on its standard port only, so one volume at a time
# runs on a machine (the tests serialise on a lock file).
port=24007
# One volume name per folder, so two volumes on one machine never meet.
volume=kelm$(printf %s "$dir" | md5sum | cut -c1-10)
host=$(hostname)
cli() { gluster --mode=script --glusterd-sock="$dir/run/glusterd.socket" "$@"; }

case "$action" in
up)
  command -v glusterd >/dev/null && command -v glusterfs >/dev/null || { echo "glusterfs is not installed"; exit 77; }
  [ -c /dev/fuse ] || { echo "no /dev/fuse"; exit 77; }
  [ "$(id -u)" -eq 0 ] || { echo "mounting needs root"; exit 77; }
  getent hosts "$host" | grep -q '^127\.' || { echo "host name $host does not resolve to loopback"; exit 77; }
  if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then echo "port $port is in use (another glusterd?)"; exit 77; fi
  mkdir -p "$dir"/{work,run,log,brick,m1,m2}
  cat > "$dir/glusterd.vol" <<VOL
volume management
    type mgmt/glusterd
    option working-directory $dir/work
    option transport-type socket
    option transport.socket.bind-address 127.0.0.1
    option transport.socket.listen-port $port
    option transport.socket.read-fail-log off
    option ping-timeout 0
    option event-threads 1
    option glusterd-sockfile $dir/run/glusterd.socket
end-volume
VOL
  glusterd -f "$dir/glusterd.vol" -p "$dir/run/glusterd.pid" -l "$dir/log/glusterd.log"
  for _ in $(seq 50); do [ -S "$dir/run/glusterd.socket" ] && cli volume list >/dev/null 2>&1 && break; sleep 0.2; done
  cli volume create "$volume" "$host:$dir/brick/b" force >/dev/null
  mount_options=()
  if [ "$mode" = coherent ] || [ "$mode" = sizes ]; then
    for option in write-behind quick-read open-behind stat-prefetch io-cache read-ahead \
                  readdir-ahead client-io-threads; do
      cli volume set "$volume" "performance.$option" off >/dev/null
    done
    mount_options=(--direct-io-mode=enable --entry-timeout=0 --negative-timeout=0)
    [ "$mode" = coherent ] && mount_options+=(--attribute-timeout=0)
  fi
  cli volume start "$volume" >/dev/null
  for m in m1 m2; do
    glusterfs --volfile-server=127.0.0.1 --volfile-server-port="$port" --volfile-id="$volume" \
      "${mount_options[@]}" --log-file="$dir/log/$m.log" "$dir/$m"
  done
  for _ in $(seq 50); do
    mountpoint -q "$dir/m1" && mountpoint -q "$dir/m2" && touch "$dir/m1/.ready" 2>/dev/null \
      && [ -e "$dir/m2/.ready" ] && rm -f "$dir/m1/.ready" && exit 0
    sleep 0.2
  done
  echo "the volume did not come up; see $dir/log"; exit 1
  ;;
down)
  for m in m1 m2; do mountpoint -q "$dir/$m" 2>/dev/null && umount -l "$dir/$m"; done
  if [ -S "$dir/run/glusterd.socket" ]; then
    cli volume stop "$volume" force >/dev/null 2>&1 || true
    cli volume delete "$volume" >/dev/null 2>&1 || true
  fi
  [ -f "$dir/run/glusterd.pid" ] && kill "$(cat "$dir/run/glusterd.pid")" 2>/dev/null || true
  # A brick whose volume could not be stopped still runs with our folder in its arguments.
  pkill -f "brick-name $dir/brick" 2>/dev/null || true
  exit 0
  ;;
esac
