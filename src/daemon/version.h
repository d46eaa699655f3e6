// The node's product name and version, shown by "version" and the console's help.
#pragma once

#define DRAVENHOLT_PRODUCT_NAME "dravenholt"
#define DRAVENHOLT_VERSION "0.8.9.65()"
