################################################################################
#
# wpipe
#
################################################################################

# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT

WPIPE_VERSION = 1.0.0
# In the wpipe tree that holds this external tree, the package builds that
# tree.  Anywhere else (copied into Buildroot's package/, or an external
# tree copied out of the project) it builds the release archive, under
# Buildroot's default name wpipe-$(WPIPE_VERSION).tar.gz, checked against
# wpipe.hash.  The site is where the project publishes its releases; an
# archive already in BR2_DL_DIR/wpipe/ is not downloaded.
# WPIPE_OVERRIDE_SRCDIR in local.mk builds another tree instead.
ifneq ($(if $(BR2_EXTERNAL_WPIPE_PATH),$(wildcard $(BR2_EXTERNAL_WPIPE_PATH)/../../src/wPipe.cpp)),)
WPIPE_SITE = $(BR2_EXTERNAL_WPIPE_PATH)/../..
WPIPE_SITE_METHOD = local
else
WPIPE_SITE = https://releases.example.org/wpipe
endif
# A developer's build trees are no part of the source.
WPIPE_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build
WPIPE_LICENSE = MIT
WPIPE_LICENSE_FILES = LICENSE
# The CPE name a CVE about wpipe would be filed under: Buildroot's default,
# wpipe_project:wpipe.
WPIPE_CPE_ID_VALID = YES

# The FIFO path byte for byte, read from the configuration file itself:
# make's include of it would end the value at a '#' and expand '$'.  Of
# several lines the last counts, as for make and Kconfig.  A quoted value,
# as Kconfig writes it, loses its quotes and Kconfig's \" and \\; a value
# written by hand without quotes is taken as it stands, as make reads it.
# The path then goes to the configure step's shell as one single-quoted
# word, and to CMake in single quotes, in which -D keeps white space at a
# value's end.
ifeq ($(BR2_PACKAGE_WPIPE),y)
WPIPE_FIFO_PATH := $(shell LC_ALL=C sed -n -e '/^BR2_PACKAGE_WPIPE_FIFO_PATH=/h' \
	-e '$${x;/^BR2_PACKAGE_WPIPE_FIFO_PATH=/!d;s/^[^=]*=//' \
	-e '/^".*"$$/{s/^"//;s/"$$//;s/\\\(.\)/\1/g;};p;}' $(BR2_CONFIG))
endif
WPIPE_CONF_OPTS = -DWPIPE_FIFO_PATH=\''$(subst ','\'',$(WPIPE_FIFO_PATH))'\'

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
