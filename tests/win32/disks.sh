#!/bin/sh
# Gives the Windows tests a FAT and an exFAT disk: images of each mounted
# through FUSE as DIR/fat and DIR/exfat, which Wine reaches through drive Z:;
# and a small disk that fills, a 24 MiB tmpfs as DIR/small.
# Where one cannot be mounted, DIR/<kind>.why says why and the tests that
# need it are skipped.
#   disks.sh mount DIR    disks.sh unmount DIR
set -u
action=$1 dir=$2

unmount() {
    kind=$1
    if mountpoint -q "$dir/$kind"; then
        # Wine's server may still be letting go of the disk.
        umount "$dir/$kind" 2>/dev/null || umount -l "$dir/$kind"
    fi
    if [ -f "$dir/$kind.loop" ]; then losetup -d "$(cat "$dir/$kind.loop")"; fi
    rm -rf "$dir/$kind" "$dir/$kind.img" "$dir/$kind.loop" "$dir/$kind.why"
}

# mount KIND MAKE-FILE-SYSTEM MOUNT-COMMAND: the command gets the image (or
# the loop device it needs) and the folder.
mount_disk() {
    kind=$1 make=$2 mount=$3
    unmount "$kind"
    for tool in $make $mount; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed" >"$dir/$kind.why"
            return
        fi
    done
    image="$dir/$kind.img"
    truncate -s 64M "$image" && "$make" "$image" >/dev/null 2>&1 || {
        echo "$make could not make an image" >"$dir/$kind.why"
        return
    }
    device=$image
    # exFAT's FUSE driver wants a block device.
    if [ "$kind" = exfat ]; then
        device=$(losetup -f --show "$image" 2>"$dir/$kind.why") || return
        echo "$device" >"$dir/$kind.loop"
    fi
    mkdir -p "$dir/$kind"
    options=
    if [ "$kind" = fat ]; then options="-o rw+"; fi
    if "$mount" $options "$device" "$dir/$kind" >"$dir/$kind.why" 2>&1 && mountpoint -q "$dir/$kind"; then
        rm -f "$dir/$kind.why"
    else
        rmdir "$dir/$kind"
        echo "$mount could not mount it: $(tr '\n' ' ' <"$dir/$kind.why")" >"$dir/$kind.why"
    fi
}

mount_small() {
    unmount small
    mkdir -p "$dir/small"
    if mount -t tmpfs -o size=24m tmpfs "$dir/small" 2>"$dir/small.why"; then
        rm -f "$dir/small.why"
    else
        rmdir "$dir/small"
        echo "a tmpfs could not be mounted: $(tr '\n' ' ' <"$dir/small.why")" >"$dir/small.why"
    fi
}

mkdir -p "$dir"
case $action in
mount)
    mount_disk fat mkfs.vfat fusefat
    mount_disk exfat mkfs.exfat mount.exfat-fuse
    mount_small
    ;;
unmount)
    unmount fat
    unmount exfat
    unmount small
    ;;
esac
exit 0
