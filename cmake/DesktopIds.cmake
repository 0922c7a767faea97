# The names the desktop knows this software by, in one place: the window's links, the
# desktop entry, the AppStream metainfo and the packages all take them from here.
#
# AppStream component of the helper; its desktop entry is <id>.desktop.
set(ORBISEL_HELPER_COMPONENT_ID "orbiselapp.helper")
# AppStream component of the phones' device support: the window's "get device support"
# button opens appstream://<id>, so its package must ship metainfo under this very id.
# Three parts, as AppStream requires of components other than applications.
set(ORBISEL_DEVICE_SUPPORT_COMPONENT_ID "orbiselapp.helper.devicesupport")
# The main Orbisel application (not built here), which the window offers to open.
set(ORBISEL_MAIN_APP_DESKTOP_ID "orbiselapp.desktop")
