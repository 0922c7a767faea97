# CPack: one Debian package per component group. Run `cpack` in the build folder (after
# building); the packages land in <build>/packages.

# Components, by what they hold (the install rules name them):
#   Helper, DeviceBridge, HelperPackage   -> orbisel-helper
#   DeviceSupport, DeviceSimulator, DeviceSupportPackage -> orbisel-device-support
set(CPACK_COMPONENTS_ALL Helper DeviceBridge HelperPackage DeviceSupport DeviceSimulator DeviceSupportPackage)
foreach(component Helper DeviceBridge HelperPackage)
  string(TOUPPER ${component} _upper)
  set(CPACK_COMPONENT_${_upper}_GROUP HelperGroup)
endforeach()
foreach(component DeviceSupport DeviceSimulator DeviceSupportPackage)
  string(TOUPPER ${component} _upper)
  set(CPACK_COMPONENT_${_upper}_GROUP DeviceSupportGroup)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbisel)
set(CPACK_PACKAGE_VENDOR Orbisel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orbisel <support@orbisel.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://orbisel.app")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORBISEL_DEB_RELEASE})
# One source for both; the device-support library's private folder, /usr/lib/orbiselapp,
# is named after it (where Debian expects a RUNPATH of a package's own to point).
set(CPACK_DEBIAN_PACKAGE_SOURCE orbiselapp)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries; nothing is written by hand but what they cannot tell.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_HELPERGROUP_PACKAGE_NAME orbisel-helper)
# CPack indents every line after the first and turns an empty line into " .".
set(CPACK_DEBIAN_HELPERGROUP_DESCRIPTION "Lid angle and phone motion readings for Orbisel
Orbisel Helper serves live orientation readings to Orbisel over a private local
port: the laptop's lid angle, the hinge angle of a paired foldable phone and a
paired phone's roll, pitch and yaw. The user's service manager starts it on the
first request; it ends by itself when idle. Its window shows the live readings.

The phone streams need the orbisel-device-support package.")
# The window's platform plug-in is loaded by Qt at run time, which the binaries do not show.
set(CPACK_DEBIAN_HELPERGROUP_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_HELPERGROUP_PACKAGE_SUGGESTS "orbisel-device-support")
set(CPACK_DEBIAN_HELPERGROUP_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)

set(CPACK_DEBIAN_DEVICESUPPORTGROUP_PACKAGE_NAME orbisel-device-support)
set(CPACK_DEBIAN_DEVICESUPPORTGROUP_DESCRIPTION "iPhone device support for Orbisel Helper
The device-support library Orbisel Helper's phone streams read paired phones
through, at the fixed path the helper looks for, and a device simulator for
trying the streams without a phone. Restart the helper after installing or
removing it.")
set(CPACK_DEBIAN_DEVICESUPPORTGROUP_PACKAGE_ENHANCES "orbisel-helper")

include(CPack)
