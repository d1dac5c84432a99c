include $(sort $(wildcard $(BR2_EXTERNAL_WPIPE_PATH)/package/*/*.mk))
