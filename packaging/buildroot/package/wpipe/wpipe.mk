################################################################################
#
# wpipe
#
################################################################################

# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT

WPIPE_VERSION = 1.0.0
# The source is the project tree that holds this external tree. Copied
# into Buildroot's package/, the package has no such tree: it is built
# from the one that WPIPE_OVERRIDE_SRCDIR names in local.mk.
ifneq ($(BR2_EXTERNAL_WPIPE_PATH),)
WPIPE_SITE = $(BR2_EXTERNAL_WPIPE_PATH)/../..
WPIPE_SITE_METHOD = local
else ifneq ($(WPIPE_OVERRIDE_SRCDIR),)
WPIPE_SITE = $(WPIPE_OVERRIDE_SRCDIR)
WPIPE_SITE_METHOD = local
else
WPIPE_SOURCE =
# Only a build, and legal-info, which saves the license from the tree,
# need it: besides the other targets that Buildroot counts as building
# nothing (its nobuild_targets), those that print what is configured run.
WPIPE_INFO_GOALS = show-% %-show-info %-show-rdepends %-show-recursive-depends \
	%-show-recursive-rdepends %-show-build-order %-graph-rdepends
WPIPE_TREE_GOALS = $(filter legal-info wpipe-legal-info,$(MAKECMDGOALS)) \
	$(if $(BR_BUILDING),$(filter-out $(WPIPE_INFO_GOALS),$(or $(MAKECMDGOALS),all)))
ifeq ($(BR2_PACKAGE_WPIPE),y)
ifneq ($(strip $(WPIPE_TREE_GOALS)),)
$(error wpipe: set WPIPE_OVERRIDE_SRCDIR to the wpipe source tree in local.mk)
endif
endif
endif
# A developer's build trees are no part of the source.
WPIPE_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build
WPIPE_LICENSE = MIT
WPIPE_LICENSE_FILES = LICENSE

# The FIFO path byte for byte, read from the configuration file itself:
# make's include of it would end the value at a '#' and expand '$'. The
# second sed undoes Kconfig's \" and \\; the path then goes to the
# configure step's shell as one single-quoted word.
ifeq ($(BR2_PACKAGE_WPIPE),y)
WPIPE_FIFO_PATH := $(shell LC_ALL=C sed -n 's/^BR2_PACKAGE_WPIPE_FIFO_PATH="\(.*\)"$$/\1/p' $(BR2_CONFIG) | LC_ALL=C sed 's/\\\(.\)/\1/g')
endif
WPIPE_CONF_OPTS = -DWPIPE_FIFO_PATH='$(subst ','\'',$(WPIPE_FIFO_PATH))'

ifeq ($(BR2_PACKAGE_WPIPE_PTEST),y)
WPIPE_CONF_OPTS += -DWPIPE_PTEST=ON
else
WPIPE_CONF_OPTS += -DWPIPE_PTEST=OFF
endif

ifeq ($(BR2_PACKAGE_WPIPE_STATIC),y)
WPIPE_CONF_OPTS += -DWPIPE_STATIC=ON
else
WPIPE_CONF_OPTS += -DWPIPE_STATIC=OFF
endif

$(eval $(cmake-package))
