#!/usr/bin/env bash
# The program as an ordinary user meets it: set up by someone else (its folder is not the user's
# to write) and run by a user with a home folder of their own and none of the XDG variables set.
# A deep scan of a disk image file chosen in the file dialog is paused and saved; the program is
# started again, the file dialog opens where the image was chosen, the saved scan is resumed; a
# deleted file is opened from the preview; the deleted files are recovered into the home folder
# and compared with the manifest. What the program wrote is in the user's own folders (saved
# scans in ~/.local/share/kestrel, the copy opened in ~/.cache/kestrel and gone after the exit,
# the log in ~/.local/state/kestrel), and the program folder is as it was.
#
# Run as root, the scenario makes a user of its own for the program (and removes it again); run
# as a user, it runs the program as that user with the program folder made read-only to them.
# Usage: ordinary_user.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=ordinary_user
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

E2E_USER=""
ordinary_user_cleanup() {
  e2e_stop_program
  [[ -n ${WORK:-} && -d $WORK/prog ]] && chmod u+w "$WORK/prog"
  e2e_cleanup
  [[ -n $E2E_USER ]] && userdel "$E2E_USER" 2>/dev/null
}
trap ordinary_user_cleanup EXIT

step "make the ordinary user"
for tool in setpriv useradd userdel; do
  ((EUID != 0)) || command -v "$tool" >/dev/null || fail "$tool is missing"
done
HOMEDIR=$WORK/home
AS_USER=()
if ((EUID == 0)); then
  E2E_USER=kestrel-e2e-$$
  useradd --no-create-home --home-dir "$HOMEDIR" --shell /usr/sbin/nologin --user-group "$E2E_USER" ||
    { E2E_USER=""; fail "no user could be made"; }
  uid=$(id -u "$E2E_USER") gid=$(id -g "$E2E_USER")
  AS_USER=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
  mkdir -p "$HOMEDIR"
  chown "$E2E_USER:" "$HOMEDIR"
  # The window dump, the instance lock and the opener's record are written into the work folder.
  chown "$E2E_USER" "$WORK"
else
  mkdir -p "$HOMEDIR"
  chmod a-w "$WORK/prog"
fi
chmod 700 "$HOMEDIR"
chmod 755 "$WORK"
# The opener the desktop would start for a file: it keeps a copy of what it was given, then
# notes the path (so a whole copy is there once the note is).
mkdir -p "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<EOF
#!/bin/sh
cp "\$1" "$WORK/opened.part" && mv "$WORK/opened.part" "$WORK/opened.copy"
echo "\$1" >>"$WORK/opened.txt"
EOF
chmod 755 "$WORK/bin/xdg-open"
E2E_RUN_AS=("${AS_USER[@]}" env -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME
            -u KESTREL_REGISTRY_DIR HOME="$HOMEDIR" PATH="$WORK/bin:$PATH")
LOG=$HOMEDIR/.local/state/kestrel/Kestrel.log
"${AS_USER[@]}" test -w "$WORK/prog" && fail "the user may write the program folder"
"${AS_USER[@]}" test -r "$WORK/prog/Base.dat" || fail "the user cannot read the program folder"
ls -lA --time-style=full-iso "$WORK/prog" >"$WORK/prog.before"

step "make the disk image"
ntfs=$FIXTURES/ntfs_small.img
[[ -f $ntfs && -f $FIXTURES/ntfs_small.manifest ]] || fail "no NTFS fixture in $FIXTURES"
mkdir -p "$WORK/images"
# Large enough that its scan is still running when it is paused: its empty part is read at
# gigabytes a second.
truncate -s 256G "$WORK/images/disk.img"
dd if="$ntfs" of="$WORK/images/disk.img" bs=1M conv=notrunc,sparse status=none || fail "the NTFS image was not copied"
chmod -R a+rX "$WORK/images"
machine '{"disks":[],"drives":[]}'

# to_device_panel: deep recovery's device panel, its notice that no disk was found closed.
to_device_panel() {
  click window --top Kestrel --cls Button --id 1120
  click window --top Kestrel --cls Button --id 1127
  wait_top "Message" || fail "no notice that no disk was found"
  where message --text "No disk was found" >/dev/null || fail "the notice does not say that no disk was found"
  click window --top Message --id 2
  wait_gone "Message" || fail "the notice did not close"
}

step "start the program"
e2e_start_program
[[ $(stat -c %U "/proc/$KPID") == "$(id -un "${E2E_USER:-$(id -un)}")" ]] || fail "the program does not run as the user"
to_device_panel

step "choose the image in the file dialog"
click element --tag 8
wait_top "Open" || fail "no file dialog"
ui --wait "$E2E_WAIT" holds "$HOMEDIR" --top Open --id 101 ||
  fail "the first file dialog does not open in the home folder: $(ui text --top Open --id 101)"
type_into window --top Open --id 104 -- "$WORK/images/disk.img"
press Open Return
wait_gone "Open" || fail "the file dialog did not take the image"

step "scan the image"
answer_until "Oper: " || fail "the scan did not start"
wait_log "Oper: 1 " || fail "the deep scan did not start"
where window --id 1106 --text Save >/dev/null || fail "no progress panel"
wait_until 300 scanned_past 128 || fail "the scan did not get past the NTFS volume ($(scanned_mib) MiB)"
pause_scan
saved_mib=$(scanned_mib)

step "a save that cannot be written says where and why"
# The user's data folder is in the way: a file where the folder should be.
"${AS_USER[@]}" mkdir -p "$HOMEDIR/.local"
"${AS_USER[@]}" touch "$HOMEDIR/.local/share"
click window --top Kestrel --id 1106 --text Save
where message --text "The scan could not be saved in ~/.local/share/kestrel/ScanSave: a part of the path is a file" \
  >/dev/null || fail "the failed save does not name the folder and the reason: $(ui text --top Message --cls Static)"
shot "save_failed"
click window --top Message --id 2
wait_gone Message || fail "the message stayed"
rm -f "$HOMEDIR/.local/share"

step "save the scan"
click window --top Kestrel --id 1106 --text Save
where message --text "The scan was saved" >/dev/null ||
  fail "the scan was not saved: $(ui text --top Message --cls Static)"
click window --top Message --id 2
wait_gone Message || fail "the message stayed"
saves=$HOMEDIR/.local/share/kestrel/ScanSave
[[ -f $saves/ScanSave.idx ]] || fail "no saved-scan index in $saves"
saved=$(ls "$saves"/Save_*.dat 2>/dev/null | head -1)
[[ -n $saved ]] || fail "no data file of the saved scan in $saves"
[[ $(stat -c %U "$saved") == "$(stat -c %U "$HOMEDIR")" ]] || fail "the saved scan is not the user's"

step "close the program"
exit_program

step "start again"
e2e_start_program
to_device_panel
# The file dialog opens where the image was chosen in the last run.
click element --tag 8
wait_top "Open" || fail "no file dialog"
ui --wait "$E2E_WAIT" holds "$WORK/images" --top Open --id 101 ||
  fail "the file dialog does not open where the image was chosen: $(ui text --top Open --id 101)"
shot "file_dialog_of_the_second_run"
click window --top Open --id 2
wait_gone "Open" || fail "the file dialog did not close"

step "resume the saved scan"
click element --tag 6
wait_top "Saved scan" || fail "the saved-scan list did not open"
saved_rows() { [[ $(ui count row --top "Saved scan") == "$1" ]]; }
wait_until "$E2E_WAIT" saved_rows 1 || fail "the list does not show the one saved scan"
click row --top "Saved scan" --index 0
click window --top "Saved scan" --id 1
where message --text "Resume the scan saved at" >/dev/null || fail "no question before resuming"
click window --top Message --id 1
wait_gone "Saved scan" || fail "the saved-scan list stayed open"
# The choice starts the scan, after the question when the edition asks it.
answer_until "Scan state loaded" || fail "the saved scan was not loaded"
wait_log "Scan state loaded: .*$(basename "$saved")" || fail "the scan did not start from the saved state"
wait_until 300 scanned_past "$saved_mib" || fail "the resumed scan did not come to ${saved_mib} MiB ($(scanned_mib))"
pause_scan
where item --text "Deleted files" >/dev/null || fail "the folder tree shows no deleted files"

step "open a deleted file from the preview"
click item --text "Deleted files"
click window --top Kestrel --id 1113
where row --top Kestrel --text "deleted_small.txt" >/dev/null || fail "the deleted files list no deleted_small.txt"
right_click row --top Kestrel --text "deleted_small.txt"
click menuitem --id 1238
wait_top "Preview" || fail "the preview window did not open"
# Open once the preview shows the file (its text or picture pane) and has the keyboard.
pane_shown() { ui window --top Preview --id 1114 || ui window --top Preview --id 1046; }
wait_until "$E2E_WAIT" pane_shown || fail "the preview shows no pane"
ui --wait "$E2E_WAIT" keys Preview || fail "the preview window does not have the keyboard"
click window --top Preview --cls Button --id 1118
wait_until "$E2E_WAIT" test -s "$WORK/opened.txt" || fail "nothing was opened: $(ui text --top Message --cls Static)"
opened=$(head -1 "$WORK/opened.txt")
temp=$HOMEDIR/.cache/kestrel/DataRecoveryTemp/$KPID
[[ $opened == "$temp/"*deleted_small.txt ]] || fail "the copy opened is not in the user's cache folder: $opened"
want=$(sed -n 's/.*"path":"\/deleted_small.txt".*"sha256":"\([0-9a-f]*\)".*/\1/p' "$FIXTURES/ntfs_small.manifest")
[[ $(sha256sum <"$WORK/opened.copy" | cut -d' ' -f1) == "$want" ]] || fail "the copy opened is not the deleted file"
shot "preview_opened"
click window --top Preview --cls Button --id 1116
wait_gone "Preview" || fail "the preview window stayed open"

"${AS_USER[@]}" mkdir -p "$HOMEDIR/Recovered"
recover_deleted_and_compare "$HOMEDIR/Recovered"
click window --top "Recovery finished" --id 2
wait_gone "Recovery finished" || fail "the finish box stayed"

step "close and look at what was written"
temp_pid=$KPID
exit_program
[[ -e $HOMEDIR/.cache/kestrel/DataRecoveryTemp/$temp_pid ]] && fail "the temporary copies stayed after the end"
[[ -s $LOG ]] || fail "no log in the user's state folder"
ls -lA --time-style=full-iso "$WORK/prog" >"$WORK/prog.after"
diff "$WORK/prog.before" "$WORK/prog.after" || fail "the program folder changed"
find "$HOMEDIR" -type f | sed "s|^$HOMEDIR|~|" | sort >"$OUT/written.txt"
cat "$OUT/written.txt"
step "done"
exit 0
