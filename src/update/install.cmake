# brenvelt_install: the installer hand-off (install_package and its command lines).
