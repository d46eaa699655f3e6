// The main queue of the application's dispatch layer on the platform's main thread.
#pragma once

// Installs the main queue. Call once on the main thread before any post.
void ksv_install_main_queue();
