# Installation layout and the Debian package (CPack, DEB generator).
#
#   /usr/bin/velmoravpn, /usr/bin/velmora-cli
#   /usr/lib/velmora-vpn/libvelmoraapp.so        private: found through RUNPATH / the host
#   /usr/libexec/velmora-vpn/velmora-core-grant  started only through pkexec
#   /usr/share/applications, metainfo, icons/hicolor, polkit-1/actions, doc/velmora-vpn
#
# The rules name targets, not files, so that whatever the application library carries
# (its QML modules are compiled into its resources) is packaged with it.

set(VELMORA_PACKAGE_VERSION "${PROJECT_VERSION}+${VELMORA_BUILD_NUMBER}")
set(VELMORA_APP_ID "org.velmoravpn.VelmoraVPN")
set(VELMORA_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/velmora-vpn")
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib")
  # /usr/lib/velmora-vpn, not the multiarch folder: the library is the package's own.
  set(VELMORA_PRIVATE_LIBDIR "lib/velmora-vpn")
endif()
set(VELMORA_HELPER_DIR "${CMAKE_INSTALL_LIBEXECDIR}/velmora-vpn")
set(_linux_packaging "${PROJECT_SOURCE_DIR}/packaging/linux")

set_target_properties(velmora-cli PROPERTIES INSTALL_RPATH "\$ORIGIN/../${VELMORA_PRIVATE_LIBDIR}")
install(TARGETS velmoravpn velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS velmora_app LIBRARY DESTINATION ${VELMORA_PRIVATE_LIBDIR} NAMELINK_SKIP
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS velmora-core-grant RUNTIME DESTINATION ${VELMORA_HELPER_DIR})

install(FILES ${_linux_packaging}/${VELMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_linux_packaging}/${VELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(VELMORA_CORE_GRANT_HELPER_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/velmora-vpn/velmora-core-grant")
configure_file(${_linux_packaging}/org.velmoravpn.install-core.policy.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/org.velmoravpn.install-core.policy @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/org.velmoravpn.install-core.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
foreach(_size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/host/resources/icons/velmoravpn-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME ${VELMORA_APP_ID}.png)
endforeach()

# Debian's documentation files: the copyright and the compressed changelog.
set(_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)  # a native package
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND gzip -n -9 -c ${_linux_packaging}/changelog > ${_changelog_gz}
  DEPENDS ${_linux_packaging}/changelog VERBATIM)
add_custom_target(velmora_package_docs ALL DEPENDS ${_changelog_gz})
install(FILES ${_linux_packaging}/copyright ${_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora-vpn)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-vpn)
set(CPACK_PACKAGE_VERSION ${VELMORA_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora VPN")
set(CPACK_PACKAGE_CONTACT "Velmora VPN <packages@velmoravpn.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client with account sign-in and one-button connect")
set(CPACK_PACKAGE_DESCRIPTION
  "Velmora VPN signs in to the service's account, takes the account's VPN\n\
link and connects with one button: it builds the tunnel core's\n\
configuration, installs and verifies the core and supervises it.\n\
velmora-cli offers the same client on the command line. The client runs\n\
as the user; only the tunnel core is given CAP_NET_ADMIN, after one\n\
administrator confirmation.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "velmora-vpn_${VELMORA_PACKAGE_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_VERSION ${VELMORA_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmoravpn.org/")
# The linked libraries (Qt, QCoro, QtKeychain, the C++ runtime) come from dpkg-shlibdeps;
# the QML modules the window loads at run time and the grant's tools are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/app)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-shapes, qml6-module-qt5compat-graphicaleffects, qml6-module-qtquick-window, \
qml6-module-qtquick-layouts, qml6-module-qtqml-models, \
qml6-module-qtqml-workerscript, libcap2-bin, pkexec | policykit-1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_linux_packaging}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
