package main

// zarn starts its core as "xray.exe run -c FILE" with XRAY_LOCATION_ASSET naming the folder of
// the geo data. This core is v2ray 4.34, which reads "-c FILE" (or "-config FILE") without a
// command word and takes its asset folder from V2RAY_LOCATION_ASSET. init runs before main
// parses the flags.

import "os"

func init() {
	if len(os.Args) > 1 {
		switch os.Args[1] {
		case "run":
			os.Args = append(os.Args[:1], os.Args[2:]...)
		case "version":
			os.Args[1] = "-version"
		}
	}
	if folder, ok := os.LookupEnv("XRAY_LOCATION_ASSET"); ok {
		os.Setenv("V2RAY_LOCATION_ASSET", folder)
	}
}
