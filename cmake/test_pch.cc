// The GoogleTest headers are precompiled once, here, for every test binary.
