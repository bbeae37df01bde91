# brenvelt_update: the update controller, linking the check and the hand-off.
add_library(brenvelt_update INTERFACE)
