#!/usr/bin/env bash
# Builds both Debian packages from an already built folder and checks them: lintian,
# desktop-file-validate, appstreamcli validate, the contents of each package, and an
# unpack into a scratch root (never the machine's own). Exit 77 (skipped) when a tool
# is missing.
#   check-packages.sh BUILD_DIR HELPER_ID DEVICE_SUPPORT_ID DEVICE_SUPPORT_PATH APP_DIR PORT_NAME
set -euo pipefail
build=$1 helper_id=$2 ds_id=$3 ds_path=$4 app_dir=$5 port_name=$6

for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A folder of its own, so that a concurrent cpack run or an older package cannot mix in.
(cd "$build" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
helper_deb=$(ls "$work"/packages/orbisel-helper_*.deb)
ds_deb=$(ls "$work"/packages/orbisel-device-support_*.deb)
ls -l "$helper_deb" "$ds_deb"

# lintian: no errors, and no warnings beyond those the overrides explain.
for deb in "$helper_deb" "$ds_deb"; do
  if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1; then
    cat "$work/lintian.txt"
    fail "lintian on $(basename "$deb")"
  fi
done

contents() { dpkg-deb -c "$1" | awk '{ p = $6; sub(/^\./, "", p); print p ($7 == "->" ? " -> " $8 : "") }'; }
expect() {
  local list=$1 entry=$2
  grep -qxF -- "$entry" <<<"$list" || fail "$entry is missing from the package"
}

helper_files=$(contents "$helper_deb")
for entry in \
  "$app_dir/OrbiselHelper" "$app_dir/orbisel-poll" "$app_dir/PlugIns/OrbiselDeviceBridge.so" \
  "$app_dir/lib/libOrbiselHelperWindow.so" "$app_dir/orbisel-helper.png" \
  "$app_dir/translations/orbisel_helper_en.qm" "$app_dir/translations/orbisel_helper_de.qm" \
  "$app_dir/translations/orbisel_helper_fr.qm" \
  "/usr/bin/orbisel-poll -> $app_dir/orbisel-poll" \
  /usr/lib/udev/rules.d/70-orbiselapp-lid-angle.rules \
  "/usr/share/applications/$helper_id.desktop" \
  "/usr/share/icons/hicolor/64x64/apps/$helper_id.png" \
  "/usr/share/metainfo/$helper_id.metainfo.xml" \
  /usr/lib/systemd/user/orbisel-helper.socket /usr/lib/systemd/user/orbisel-helper.service \
  /usr/share/man/man1/OrbiselHelper.1.gz /usr/share/man/man1/orbisel-poll.1.gz \
  /usr/share/doc/orbisel-helper/copyright; do
  expect "$helper_files" "$entry"
done
ds_files=$(contents "$ds_deb")
for entry in "$ds_path" /usr/bin/orbisel-device-simulator "/usr/share/metainfo/$ds_id.metainfo.xml" \
  /usr/share/man/man1/orbisel-device-simulator.1.gz /usr/share/doc/orbisel-device-support/copyright; do
  expect "$ds_files" "$entry"
done
# Installing device support must not be a dependency: its presence is what the helper checks.
dpkg-deb -f "$helper_deb" Depends | grep -q orbisel && fail "orbisel-helper depends on device support"
dpkg-deb -f "$helper_deb" Depends | grep -q libqt6core6 || fail "orbisel-helper's dependencies were not computed"
# Nothing under /usr/local, nothing from the build tree.
grep '^/usr/local' <<<"$helper_files"$'\n'"$ds_files" && fail "a package ships files in /usr/local"

# Maintainer scripts: at least valid shell.
dpkg-deb -e "$helper_deb" "$work/control"
for script in postinst postrm; do
  sh -n "$work/control/$script" || fail "$script is not valid shell"
done

# Unpacked into a scratch root: the files themselves, as installed.
root=$work/root
dpkg-deb -x "$helper_deb" "$root"
dpkg-deb -x "$ds_deb" "$root"
desktop-file-validate "$root/usr/share/applications/$helper_id.desktop" || fail "desktop-file-validate"
for lang in de fr; do
  grep -q "^Name\[$lang\]=" "$root/usr/share/applications/$helper_id.desktop" || fail "desktop entry has no Name[$lang]"
  grep -q "^Comment\[$lang\]=" "$root/usr/share/applications/$helper_id.desktop" || fail "desktop entry has no Comment[$lang]"
done
for id in "$helper_id" "$ds_id"; do
  # The helper's id is its two-part bundle id, which AppStream allows an application with a
  # warning; any other warning, and every error, fails.
  appstreamcli validate --no-net --explain --override=cid-desktopapp-is-not-rdns=info \
    "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate $id"
  grep -q "<id>$id</id>" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "$id.metainfo.xml has another component id"
done
# The window's device-support button opens appstream://<id>; the id is compiled in.
grep -qa "$ds_id" "$root$app_dir/lib/libOrbiselHelperWindow.so" || fail "the window does not link to $ds_id"
grep -qxF "ListenStream=%t/$port_name" "$root/usr/lib/systemd/user/orbisel-helper.socket" || fail "the socket unit does not listen on the port"
grep -qxF "ExecStart=$app_dir/OrbiselHelper --serve" "$root/usr/lib/systemd/user/orbisel-helper.service" || fail "the service does not start the helper"
if command -v systemd-analyze >/dev/null; then
  # The units' syntax, on copies whose ExecStart points into the scratch root; a private
  # runtime directory stands in for a user session.
  mkdir -p "$work/units" "$work/run" && chmod 700 "$work/run"
  cp "$root"/usr/lib/systemd/user/orbisel-helper.* "$work/units/"
  sed -i "s|^ExecStart=$app_dir/|ExecStart=$root$app_dir/|" "$work/units/orbisel-helper.service"
  (cd "$work/units" && XDG_RUNTIME_DIR=$work/run systemd-analyze --user --man=no verify \
    ./orbisel-helper.socket ./orbisel-helper.service) >"$work/verify.txt" 2>&1 ||
    { cat "$work/verify.txt"; fail "systemd-analyze verify"; }
fi
runpath=$(readelf -d "$root$app_dir/PlugIns/OrbiselDeviceBridge.so" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')
[[ $runpath == "$(dirname "$ds_path")" ]] || fail "the plug-in's RUNPATH is '$runpath', not $(dirname "$ds_path")"
# The helper refuses a plug-in folder others may change.
[[ $(stat -c %a "$root$app_dir/PlugIns") == 755 ]] || fail "PlugIns is not mode 755"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS: both packages built and checked"
