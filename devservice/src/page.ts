export const OVERVIEW_PAGE = "<!doctype html><title>Kestrova substitute service</title><p>Loading</p>";
