# SPDX-FileCopyrightText: The wpipe developers
# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_WPIPE_PATH)/package/*/*.mk))
