# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
# wpipe from its release archive, checked against its hash.  The archive
# is fetched from WPIPE_RELEASES, where the project publishes its releases,
# unless DL_DIR holds it already.
require wpipe.inc

WPIPE_RELEASES ?= "https://releases.example.org/wpipe"
SRC_URI = "${WPIPE_RELEASES}/wpipe-${PV}.tar.gz"
SRC_URI[sha256sum] = "44e6d01f611d26724b05310c8e26754bd9990b810fd72f3f5b2311daf77fb708"

# Where the git recipe is required, this one steps aside: with no recipe
# left, bitbake names the git recipe's reason when that one is skipped.
python () {
    pn = d.getVar('PN')
    if (d.getVar('REQUIRED_VERSION_' + pn) or '').startswith(d.getVar('PV') + '+git'):
        raise bb.parse.SkipRecipe("REQUIRED_VERSION_%s asks for the git recipe" % pn)
}
