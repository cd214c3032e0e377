#pragma once
// Installs the open-file road's reader of EEG recordings.
void installEegReaders();
