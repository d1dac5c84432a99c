SUMMARY = "Hand one short message to the reader of a FIFO"
DESCRIPTION = "wpipe writes its first argument, cut to 128 bytes, to the FIFO \
at a path fixed when it is built, in one write, so that messages from \
concurrent writers never interleave. It opens nothing but a FIFO."
SECTION = "console/utils"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=bfefa1b6c45c51cd13ed599809f7a987 \
                    file://src/wPipe.cpp;beginline=1;endline=1;md5=6ec41034e04432ee375d0e14fba596f4"

# By default the source is the git repository this layer lies in
# (packaging/yocto/meta-wpipe), at the head of WPIPE_BRANCH.  A layer copied
# elsewhere sets WPIPE_GIT to the project's repository and pins SRCREV;
# until it does, it has no SRC_URI and only this recipe is skipped (below),
# not the whole parse.
WPIPE_TOP = "${@os.path.normpath(os.path.join(d.getVar('FILE_DIRNAME'), '../../../../..'))}"
def wpipe_local_git(d):
    top = d.getVar('WPIPE_TOP')
    if (os.path.exists(os.path.join(top, '.git')) and
            os.path.isfile(os.path.join(top, 'src', 'wPipe.cpp'))):
        return 'git://%s;protocol=file' % top
    return ''
def wpipe_src_uri(d):
    git = d.getVar('WPIPE_GIT')
    return git + ';branch=${WPIPE_BRANCH};destsuffix=${BP}' if git else ''
WPIPE_GIT ?= "${@wpipe_local_git(d)}"
WPIPE_BRANCH ?= "main"
SRC_URI = "${@wpipe_src_uri(d)}"
SRCREV ?= "${AUTOREV}"
# From scarthgap on, the revision is added to the package version after
# "+git"; kirkstone needs ${SRCPV} for that, which here would make a loop
# (SRCPV needs SRC_URI, whose destsuffix is ${BP}).
PV = "1.0.0+git"

inherit cmake ptest

# The FIFO that the device's reader makes; compiled into the tool.
WPIPE_FIFO_PATH ?= "/jor/vardelk_fifo"

# static: link wpipe against the C library's static archive, so that it
# does not pay the shared C library's start-up at every run.
PACKAGECONFIG ??= ""
PACKAGECONFIG[static] = "-DWPIPE_STATIC=ON,-DWPIPE_STATIC=OFF"

# The path goes to CMake as it is (wpipe_sh_word, below).  The suite goes in
# only where the distro has ptest: installed otherwise, it would be files
# that no package ships.
EXTRA_OECMAKE = "-DWPIPE_FIFO_PATH=${@wpipe_sh_word(d.getVar('WPIPE_FIFO_PATH'))}"
EXTRA_OECMAKE += "${@bb.utils.contains('PTEST_ENABLED', '1', '-DWPIPE_PTEST=ON', '-DWPIPE_PTEST=OFF', d)}"

# CMake installs the suite and its run-ptest in ${libdir}/wpipe/ptest, which
# is PTEST_PATH, where ptest-runner looks.  ptest.bbclass empties that
# directory after do_install, so the suite's install component goes in again
# here.  The suite needs a POSIX sh and the commands that `suite.sh -C`
# prints, and su for one case, which it skips without.  Busybox as oe-core
# configures it lacks fold, which coreutils brings, and from walnascar on su.
do_install_ptest() {
	DESTDIR='${D}' cmake --install '${B}' --component ptest
}
RDEPENDS:${PN}-ptest += "coreutils"

# The path as one single-quoted word for the configure step's shell, which
# runs EXTRA_OECMAKE as it is written into it.
def wpipe_sh_word(s):
    return "'" + s.replace("'", "'\\''") + "'"

python () {
    if not d.getVar('WPIPE_GIT') and not d.getVar('EXTERNALSRC'):
        raise bb.parse.SkipRecipe("the layer is not inside the wpipe git "
            "repository (%s is not its top): set WPIPE_GIT to the project's "
            "repository and SRCREV:pn-wpipe to a commit" % d.getVar('WPIPE_TOP'))
}
