# shellcheck shell=sh
# Sourced by the CI scripts: exports CXXFLAGS and LDFLAGS as a Debian packager's build
# gets them from dpkg-buildflags, with all hardening on (bindnow included) and the
# preprocessor flags folded in, fortify raised to level 3.
DEB_BUILD_MAINT_OPTIONS=hardening=+all
DEB_CPPFLAGS_MAINT_STRIP=-D_FORTIFY_SOURCE=2
DEB_CPPFLAGS_MAINT_APPEND=-D_FORTIFY_SOURCE=3
export DEB_BUILD_MAINT_OPTIONS DEB_CPPFLAGS_MAINT_STRIP DEB_CPPFLAGS_MAINT_APPEND
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
