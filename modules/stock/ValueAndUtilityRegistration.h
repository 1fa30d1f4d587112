// Registration of the patch memories, switches and utility modules of the stock library
// (part of registerStockModulesIn, StockModules.h).
#pragma once

class ModuleFactory;

// Files their factories under their type ids: the audio sides (sub-type 0) and the
// controller side of "KV UserSettingText" (sub-type 4). Never on the audio thread.
void registerValueAndUtilityModulesIn(ModuleFactory& registry);
