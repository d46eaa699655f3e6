// The product name and version: the version line, the console's help and the P2P statistics.
#pragma once

#define DRAVENHOLT_PRODUCT_NAME "dravenholt"
#define DRAVENHOLT_VERSION "0.8.9.65()"
