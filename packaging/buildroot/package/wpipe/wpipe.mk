################################################################################
#
# wpipe
#
################################################################################

WPIPE_VERSION = 1.0.0
# The source is the project tree that holds this external tree. Copied
# into Buildroot's package/, the package has no such tree: it is built
# from the one that WPIPE_OVERRIDE_SRCDIR names in local.mk.
ifneq ($(BR2_EXTERNAL_WPIPE_PATH),)
WPIPE_SITE = $(BR2_EXTERNAL_WPIPE_PATH)/../..
WPIPE_SITE_METHOD = local
else ifeq ($(BR2_PACKAGE_WPIPE)$(WPIPE_OVERRIDE_SRCDIR),y)
$(error wpipe: set WPIPE_OVERRIDE_SRCDIR to the wpipe source tree in local.mk)
else
WPIPE_SOURCE =
endif
# A developer's build trees are no part of the source.
WPIPE_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build
WPIPE_LICENSE = MIT
WPIPE_LICENSE_FILES = LICENSE

WPIPE_CONF_OPTS = -DWPIPE_FIFO_PATH=$(BR2_PACKAGE_WPIPE_FIFO_PATH)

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
