KIND = 'namespace member'
