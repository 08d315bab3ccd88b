#!/usr/bin/env bash
# Installs a ZANO Desktop release archive for the current user alone, or removes it.
#
#   scripts/install-user.sh [ARCHIVE]    install, or replace, the application
#   scripts/install-user.sh --uninstall  remove what the install put in place
#
# ARCHIVE is a release archive zano-desktop-<version>-linux-<arch>.tar.gz; without it, the one
# archive for this machine in the current folder. The install puts:
#   ~/.local/opt/zano-desktop/                   the application directory (the archive's folder)
#   ~/.local/bin/zano-desktop                    a link to its program
#   $XDG_DATA_HOME/applications/zano-desktop.desktop  (by default under ~/.local/share)
#   $XDG_DATA_HOME/icons/hicolor/*/apps/zano-desktop.{png,svg}
# and refreshes the desktop-entry and icon caches that already exist there. The folders it had
# to create are listed in ~/.local/opt/.zano-desktop-install-folders. The application updates
# itself in ~/.local/opt/zano-desktop. The uninstall removes those files and the folders that
# the install created. What the program itself keeps is the user's and stays: the settings
# ($XDG_CONFIG_HOME/org.zoni.desktop), what the web views store ($XDG_DATA_HOME/zano-desktop:
# the sites' local storage and databases, HSTS) and their cache ($XDG_CACHE_HOME/zano-desktop);
# the uninstall names those of them that exist, for a user who wants them gone too.
#
# The archive is held to the self-update's rules before anything of it is used: no link that
# leaves its folder, no link where a file is expected, no device, pipe or socket. A desktop
# entry of the same name that this script did not write is the user's own: the install refuses
# to replace it, and the uninstall leaves it.
set -euo pipefail

name=zano-desktop
[ -n "${HOME:-}" ] || { echo "install-user.sh : la variable HOME n’est pas définie." >&2; exit 1; }
# A relative XDG_DATA_HOME is ignored, as the XDG rules ask (the program does the same with
# XDG_CONFIG_HOME): it would name a different folder from every current folder.
data_home=$HOME/.local/share
case ${XDG_DATA_HOME:-} in /*) data_home=$XDG_DATA_HOME ;; esac
config_home=$HOME/.config
case ${XDG_CONFIG_HOME:-} in /*) config_home=$XDG_CONFIG_HOME ;; esac
cache_home=$HOME/.cache
case ${XDG_CACHE_HOME:-} in /*) cache_home=$XDG_CACHE_HOME ;; esac
opt_dir=$HOME/.local/opt
app_dir=$opt_dir/$name
bin_dir=$HOME/.local/bin
link=$bin_dir/$name
apps_dir=$data_home/applications
entry=$apps_dir/$name.desktop
icons_dir=$data_home/icons/hicolor
# The folders that the install created, parents first, so that the uninstall removes them and
# no folder that was there before.
state=$opt_dir/.$name-install-folders
# Marks the desktop entry as this script's, so that the uninstall leaves any other alone.
marker="X-ZANO-Installed-By=install-user.sh"

die() {
  echo "install-user.sh : $*" >&2
  exit 1
}

usage() {
  cat <<'EOF'
Utilisation : install-user.sh [ARCHIVE]
              install-user.sh --uninstall
Installe ZANO Desktop pour l’utilisateur courant depuis une archive
zano-desktop-<version>-linux-<architecture>.tar.gz, ou le désinstalle.
EOF
}

# Creates a folder and its missing parents, noting each one created.
created=()
completed=0
work=""
# A failed install takes away what it unpacked and the folders it created.
cleanup() {
  [ -z "$work" ] || rm -rf "$work"
  if [ "$completed" -eq 0 ]; then
    local i
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do rmdir "${created[i]}" 2>/dev/null || true; done
  fi
}
trap cleanup EXIT

make_dir() {
  local dir=$1 missing=()
  while [ ! -d "$dir" ]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  for dir in "${missing[@]}"; do
    mkdir -m 755 "$dir" || die "impossible de créer le dossier $dir."
    created+=("$dir")
  done
}

save_state() {
  [ "${#created[@]}" -gt 0 ] || return 0
  local known=""
  [ -f "$state" ] && known=$(cat "$state")
  {
    [ -n "$known" ] && printf '%s\n' "$known"
    for dir in "${created[@]}"; do printf '%s\n' "$dir"; done
  } >"$state.tmp"
  mv -f "$state.tmp" "$state"
}

refresh_caches() {
  # Only caches that exist: a folder without one is read directly, and a cache created here
  # would outlive the uninstall.
  if [ -f "$apps_dir/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$apps_dir" || true
  fi
  if [ -f "$icons_dir/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
    gtk-update-icon-cache -q -f -t "$icons_dir" || true
  fi
  # Running programs rescan an icon theme whose folder changed.
  [ -d "$icons_dir" ] && touch -c "$icons_dir"
  return 0
}

# An Exec value that runs exactly this path: quoted, with the characters that the desktop entry
# format reserves escaped, then the string escapes of the file format itself.
exec_value() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s=${s//%/%%}
  s="\"$s\""
  printf '%s' "${s//\\/\\\\}"
}

# Whether the desktop entry at $1 is one this script wrote: a file (not a link) with its mark.
ours() {
  [ -f "$1" ] && [ ! -L "$1" ] && grep -qxF "$marker" "$1"
}

string_value() {
  printf '%s' "${1//\\/\\\\}"
}

# Writes the archive's desktop entry $1 with the program $2 as the only one it can start, and
# this script's mark. Lines are read as GLib reads a key file, since that is how the desktop
# will read them: blanks (space, tab, form feed, carriage return) before a line and around a
# key are no part of it, "Exec = x" is the key Exec, a group runs from its header to the next
# and a group whose header comes twice is one group. Exec and TryExec are this program in
# every group: the main group gets them right after its first header, in place of its own, and
# an action keeps its line with the program in it. Their localized forms ("Exec[fr]=") have no
# meaning in the format and are dropped, so that no reader can find another program there. The
# mark goes in the main group too. Fails when the entry has no main group.
write_entry() {
  local source=$1 program=$2 line rest key base group="" marked=0
  local blank=$' \t\f\r'
  local exec_line try_line
  exec_line="Exec=$(exec_value "$program")"
  try_line="TryExec=$(string_value "$program")"
  while IFS= read -r line || [ -n "$line" ]; do
    rest=${line#"${line%%[!"$blank"]*}"}
    case $rest in
      "" | "#"*) ;;
      "["*"]"*)
        # A header: "[name]", then only spaces and tabs (and the carriage return of a CRLF).
        key=${rest#*]}
        key=${key%$'\r'}
        if [ -z "${key//[ $'\t']/}" ]; then
          group=${rest#\[}
          group=${group%%]*}
          if [ "$group" = "Desktop Entry" ] && [ "$marked" -eq 0 ]; then
            printf '%s\n%s\n%s\n%s\n' "$line" "$exec_line" "$try_line" "$marker"
            marked=1
            continue
          fi
        fi
        ;;
      *=*)
        key=${rest%%=*}
        key=${key%"${key##*[!"$blank"]}"}
        base=${key%%\[*}
        case ${base%"${base##*[!"$blank"]}"} in
          Exec | TryExec | "${marker%%=*}")
            if [ "$group" = "Desktop Entry" ] || [ "$key" != "$base" ]; then
              continue
            fi
            case $key in
              Exec) line=$exec_line ;;
              TryExec) line=$try_line ;;
              *) continue ;;
            esac
            ;;
        esac
        ;;
    esac
    printf '%s\n' "$line"
  done <"$source"
  [ "$marked" -eq 1 ]
}

# Whether the link `target`, found `depth` folders below the archive's top folder, stays inside
# it: relative, going up only with leading ".." components and no higher than the top folder,
# then only down. Each link on its way obeys the same rule, so it names a place inside. The
# self-update unpacks by the same rule (src/platform/updater/package.cpp).
link_stays_inside() {
  local rest=$1 depth=$2 ups=0 descending=0 part
  case $rest in "" | /*) return 1 ;; esac
  while [ -n "$rest" ]; do
    part=${rest%%/*}
    if [ "$part" = "$rest" ]; then rest=""; else rest=${rest#*/}; fi
    case $part in
      ..)
        [ "$descending" -eq 0 ] || return 1
        ups=$((ups + 1))
        [ "$ups" -le "$depth" ] || return 1
        ;;
      "" | .) ;;
      *) descending=1 ;;
    esac
  done
  return 0
}

# Refuses an unpacked archive that the self-update would refuse, before anything of it is
# read or copied.
check_unpacked() {
  local archive=$1 top=$2 found relative target depth slashes
  found=$(find "$top" \( -type b -o -type c -o -type p -o -type s \) -print -quit)
  [ -z "$found" ] || die "l’archive $archive contient un périphérique, un tube ou une socket : ${found#"$top"/}."
  while IFS= read -r -d '' found; do
    relative=${found#"$top"/}
    slashes=${relative//[!\/]/}
    depth=${#slashes}
    target=$(readlink -- "$found")
    link_stays_inside "$target" "$depth" \
      || die "l’archive $archive contient un lien qui sort de son dossier : $relative -> $target."
  done < <(find "$top" -type l -print0)
  for relative in "bin/$name" "share/$name/version" "share/applications/$name.desktop"; do
    if [ -L "$top/$relative" ] || [ ! -f "$top/$relative" ]; then
      die "l’archive $archive n’est pas une archive de ZANO Desktop : $relative n’est pas un fichier."
    fi
  done
  [ -x "$top/bin/$name" ] || die "l’archive $archive n’est pas une archive de ZANO Desktop : bin/$name n’est pas exécutable."
}

find_archive() {
  local candidates=()
  shopt -s nullglob
  candidates=("$PWD"/"$name"-*-linux-"$(uname -m)".tar.gz)
  shopt -u nullglob
  case ${#candidates[@]} in
    0) die "aucune archive $name-<version>-linux-$(uname -m).tar.gz dans $PWD : indiquez l’archive à installer." ;;
    1) printf '%s' "${candidates[0]}" ;;
    *) die "plusieurs archives dans $PWD : indiquez celle à installer." ;;
  esac
}

install_app() {
  local archive=$1
  [ -f "$archive" ] || die "archive introuvable : $archive"
  case $HOME in *$'\n'*) die "le chemin du dossier personnel contient un saut de ligne." ;; esac
  if [ -e "$link" ] && [ ! -L "$link" ]; then
    die "$link existe déjà et n’est pas un lien : déplacez-le avant d’installer."
  fi
  if { [ -e "$entry" ] || [ -L "$entry" ]; } && ! ours "$entry"; then
    die "$entry existe déjà et n’a pas été installé par ce script : déplacez-le avant d’installer."
  fi

  make_dir "$opt_dir"
  # Unpacked beside its destination, so that moving it in place is one rename.
  work=$(mktemp -d "$opt_dir/.$name-unpack.XXXXXX")
  tar -xzf "$archive" -C "$work" --no-same-owner --no-same-permissions 2>/dev/null \
    || die "l’archive $archive n’a pas pu être décompressée."
  local tops=()
  mapfile -t tops < <(find "$work" -mindepth 1 -maxdepth 1)
  local top=${tops[0]:-}
  if [ "${#tops[@]}" -ne 1 ] || [ ! -d "$top" ] || [ -L "$top" ] \
    || [ ! -f "$top/bin/$name" ] || [ ! -f "$top/share/$name/version" ]; then
    die "$archive n’est pas une archive de ZANO Desktop (un seul dossier avec bin/$name et share/$name/version)."
  fi
  check_unpacked "$archive" "$top"
  # Made before anything is replaced: an entry that cannot be made refuses the archive.
  local entry_text
  entry_text=$(write_entry "$top/share/applications/$name.desktop" "$app_dir/bin/$name") \
    || die "l’archive $archive n’est pas une archive de ZANO Desktop : share/applications/$name.desktop n’a pas de groupe [Desktop Entry]."
  chmod 755 "$top"

  # The previous version goes only once the new one is in place.
  if [ -e "$app_dir" ] || [ -L "$app_dir" ]; then
    mv "$app_dir" "$work/previous"
  fi
  if ! mv "$top" "$app_dir"; then
    [ -e "$work/previous" ] && mv "$work/previous" "$app_dir"
    die "impossible de mettre l’application en place dans $app_dir."
  fi

  make_dir "$bin_dir"
  ln -sfn "$app_dir/bin/$name" "$link"

  local source_icons=$app_dir/share/icons/hicolor
  local icon
  while IFS= read -r -d '' icon; do
    local relative=${icon#"$source_icons"/}
    make_dir "$icons_dir/$(dirname "$relative")"
    cp -f "$icon" "$icons_dir/$relative"
    chmod 644 "$icons_dir/$relative"
  done < <(find "$source_icons" -type f -path "*/apps/$name.*" -print0)

  make_dir "$apps_dir"
  printf '%s\n' "$entry_text" >"$entry.tmp"
  chmod 644 "$entry.tmp"
  mv -f "$entry.tmp" "$entry"

  save_state
  completed=1
  refresh_caches
  echo "ZANO Desktop $(head -n 1 "$app_dir/share/$name/version") est installé dans $app_dir."
  case ":${PATH:-}:" in
    *":$bin_dir:"*) ;;
    *) echo "Ajoutez $bin_dir à votre PATH pour le lancer par la commande $name." ;;
  esac
}

uninstall_app() {
  completed=1
  local found=0
  if [ -e "$app_dir" ] || [ -L "$app_dir" ]; then
    rm -rf "$app_dir"
    found=1
  fi
  if [ -L "$link" ] && [ "$(readlink "$link")" = "$app_dir/bin/$name" ]; then
    rm -f "$link"
    found=1
  fi
  if ours "$entry"; then
    rm -f "$entry"
    found=1
  fi
  if [ -d "$icons_dir" ] && [ -n "$(find "$icons_dir" -path "*/apps/$name.*" -print -quit)" ]; then
    find "$icons_dir" -path "*/apps/$name.*" \( -type f -o -type l \) -delete
    found=1
  fi
  if [ "$found" -eq 0 ] && [ ! -f "$state" ]; then
    echo "ZANO Desktop n’est pas installé pour cet utilisateur : rien à désinstaller."
    return 0
  fi
  refresh_caches

  # The folders that the install created, deepest first; one that holds something else stays.
  if [ -f "$state" ]; then
    local folders=()
    mapfile -t folders <"$state"
    rm -f "$state"
    local i
    for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
      # Only folders under the home folder: the state file is no licence to touch others.
      case ${folders[i]} in
        "$HOME"/*) rmdir "${folders[i]}" 2>/dev/null || true ;;
      esac
    done
  fi
  # What the program kept for the user: their settings and the data of their sessions.
  local kept=()
  [ -e "$config_home/org.zoni.desktop" ] && kept+=("$config_home/org.zoni.desktop  (réglages)")
  [ -e "$data_home/$name" ] && kept+=("$data_home/$name  (données des sites : stockage local, HSTS)")
  [ -e "$cache_home/$name" ] && kept+=("$cache_home/$name  (cache)")
  if [ "${#kept[@]}" -eq 0 ]; then
    echo "ZANO Desktop est désinstallé."
    return 0
  fi
  echo "ZANO Desktop est désinstallé. Ces dossiers restent en place ; supprimez-les pour effacer aussi vos réglages et vos données :"
  printf '  %s\n' "${kept[@]}"
}

case ${1:-} in
  -h | --help) usage ;;
  --uninstall)
    [ $# -eq 1 ] || { usage >&2; exit 2; }
    uninstall_app
    ;;
  -*)
    usage >&2
    exit 2
    ;;
  *)
    [ $# -le 1 ] || { usage >&2; exit 2; }
    archive=${1:-}
    [ -n "$archive" ] || archive=$(find_archive)
    archive=$(realpath -- "$archive" 2>/dev/null) || die "archive introuvable : ${1:-}"
    install_app "$archive"
    ;;
esac
