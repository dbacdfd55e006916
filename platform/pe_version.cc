// Placeholder until the PE version reader lands.
