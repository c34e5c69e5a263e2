# Stand-ins for the board's own programs and files in a sandbox root: there is no MTD
# flash, U-Boot or control-board bootloader here. Sourced by station-env.sh; the test
# fixtures run it as: bash -c 'source board-tools.sh && lay_board_tools ROOT'.
#
# What lay_board_tools ROOT lays out:
#   /usr/sbin/fw_printenv, fw_setenv  Debian's libubootenv tools on the file-backed
#                                     environment /etc/uboot.env (bootrootfs=0 at first)
#   /dev/mtdblock6, /dev/mtdblock7    folders standing for the two root file systems
#   /bin/mount, /bin/umount           "mount -t jffs2 ZONE DIR" makes DIR a link to ZONE;
#                                     "umount DIR" makes it an empty folder again
#   /usr/bin/ymodem                   keeps a copy of the file it sends in /tmp/ymodem/;
#                                     fails while /tmp/ymodem.fail exists
#   /sbin/reboot                      appends "reboot" and its arguments as one line to
#                                     /tmp/qv-system-actions; nothing restarts
#   /proc/version, /sys/devices/virtual/tty/console/active   plain files
#   /bin/tar, /bin/bzip2, /usr/bin/md5sum                    the host's tools, linked
# Every stand-in but reboot appends its command line to /tmp/board.log.

# write_board_tool ROOT BOARD_PATH [NAME=VALUE...]: a bash script from standard input,
# preceded by the variables root, log and the given ones.
write_board_tool() {
  local root=$1 file=$1$2
  shift 2
  {
    echo '#!/bin/bash'
    echo '# Board stand-in for a sandbox root (scripts/board-tools.sh, scripts/wifi-tools.sh).'
    printf 'root=%q\n' "$root"
    printf 'log=%q\n' "$root/tmp/board.log"
    local pair
    for pair in "$@"; do printf '%s=%q\n' "${pair%%=*}" "${pair#*=}"; done
    cat
  } > "$file"
  chmod 755 "$file"
}

lay_board_tools() {
  local root=$1
  local printenv setenv tool
  printenv=$(command -v fw_printenv) && setenv=$(command -v fw_setenv) || {
    echo "lay_board_tools: fw_printenv and fw_setenv are missing (libubootenv-tool)" >&2
    return 1
  }
  mkdir -p "$root"/{bin,sbin,etc,tmp,proc,usr/bin,usr/sbin,mnt/rootfs,dev/mtdblock6,dev/mtdblock7} \
           "$root"/sys/devices/virtual/tty/console

  # The U-Boot environment: one 16 KiB file; the first write needs a default environment.
  echo "$root/etc/uboot.env 0x0 0x4000" > "$root/etc/fw_env.config"
  : > "$root/etc/u-boot-initial-env"
  rm -f "$root/etc/uboot.env"
  truncate -s 16384 "$root/etc/uboot.env"
  "$setenv" -c "$root/etc/fw_env.config" -f "$root/etc/u-boot-initial-env" bootrootfs 0 \
    2>/dev/null || { echo "lay_board_tools: cannot write the U-Boot environment" >&2; return 1; }

  write_board_tool "$root" /usr/sbin/fw_printenv "tool=$printenv" <<'EOF'
echo "fw_printenv $*" >> "$log"
exec "$tool" -c "$root/etc/fw_env.config" "$@"
EOF
  write_board_tool "$root" /usr/sbin/fw_setenv "tool=$setenv" <<'EOF'
echo "fw_setenv $*" >> "$log"
exec "$tool" -c "$root/etc/fw_env.config" -f "$root/etc/u-boot-initial-env" "$@"
EOF
  write_board_tool "$root" /bin/mount <<'EOF'
echo "mount $*" >> "$log"
if [[ $# -ne 4 || $1 != -t || $2 != jffs2 ]]; then
  echo "mount: usage: mount -t jffs2 DEVICE DIR" >&2
  exit 1
fi
zone=$3 dir=$4
if [[ ! -d $zone ]]; then echo "mount: $zone: no such device" >&2; exit 32; fi
if [[ -L $dir ]]; then echo "mount: $dir: already mounted" >&2; exit 32; fi
if [[ ! -d $dir ]]; then echo "mount: $dir: mount point does not exist" >&2; exit 32; fi
rmdir -- "$dir" 2>/dev/null || { echo "mount: $dir: mount point is busy" >&2; exit 32; }
ln -s -- "$zone" "$dir"
EOF
  write_board_tool "$root" /bin/umount <<'EOF'
echo "umount $*" >> "$log"
if [[ $# -ne 1 || ! -L $1 ]]; then echo "umount: $1: not mounted" >&2; exit 32; fi
rm -f -- "$1" && mkdir -- "$1"
EOF
  write_board_tool "$root" /usr/bin/ymodem <<'EOF'
echo "ymodem $*" >> "$log"
if [[ -e $root/tmp/ymodem.fail ]]; then echo "ymodem: no answer from the board" >&2; exit 1; fi
file=${!#}
if [[ $# -lt 1 || ! -f $file ]]; then echo "ymodem: cannot open $file" >&2; exit 2; fi
mkdir -p "$root/tmp/ymodem" && cp -f -- "$file" "$root/tmp/ymodem/${file##*/}"
EOF
  write_board_tool "$root" /sbin/reboot <<'EOF'
line=reboot
for a in "$@"; do line+=" $a"; done
echo "$line" >> "$root/tmp/qv-system-actions"
EOF

  echo "Linux version 4.14.221 (builder@buildhost) (gcc version 7.5.0) #0 Mon Feb 15 15:09:10 2021" \
    > "$root/proc/version"
  echo ttyS0 > "$root/sys/devices/virtual/tty/console/active"
  for tool in /bin/tar /bin/bzip2 /usr/bin/md5sum; do
    ln -sfn "$(command -v "${tool##*/}")" "$root$tool" || return 1
  done
}
