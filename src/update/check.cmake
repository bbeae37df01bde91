# brenvelt_update_check: the update service, manifest, download and signature verification.
