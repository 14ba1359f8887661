# Cuts a Wine prefix off from the host, so that nothing Zorva deletes or moves
# there can reach the host's files: isolate_prefix DIR
#  - drive Z: maps the host's root (an all-drives search or a recursive delete
#    would walk it);
#  - the user's shell folders (Desktop, Documents, Downloads, Music, Pictures,
#    Videos, ...) are links to the host's home; they become plain folders.
isolate_prefix() {
  local dir=$1 link
  rm -f "$dir/dosdevices/z:"
  [[ -d $dir/drive_c/users ]] || return 0
  while IFS= read -r -d '' link; do
    rm -f "$link" && mkdir -p "$link"
  done < <(find "$dir/drive_c/users" -maxdepth 3 -type l -print0)
}
