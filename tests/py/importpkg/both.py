raise RuntimeError('shadowed file must not run')
