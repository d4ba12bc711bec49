# Installation and packaging.
include(GNUInstallDirs)
install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
