/*
 * Implements the reader window's logic against the ReaderSelectionView port. Load establishes a
 * context in the card record, fills the reader box from the service's list, selects a reader and
 * records its name. The report and teardown actions forward to the shared card helpers with the
 * same service port, card record and view.
 */
#include "readers/ReaderSelection.h"

#include <algorithm>
#include <vector>

#include "card/Conversions.h"
#include "card/PcscConstants.h"
#include "readers/Reports.h"

namespace telvar {

void LoadListToControl(ReaderSelectionView& ctrl, const std::string& readerList) {
  ctrl.ClearReaderBox();
  for (const std::string& name : SplitReaderList(readerList)) ctrl.AddReader(name);
}

void ReaderSelection::Load() {
  card_.LastResult = pcsc_.EstablishContext(pcsc::kScopeUser, card_.hContext);
  if (card_.LastResult != 0) {
    view_.ShowMessage("Cannot establish connection", MessageIcon::None);
    view_.ShowMessage("ReturnCode(ESTACON):  " + HexNumber(card_.LastResult), MessageIcon::None);
  }

  // The whole list, however long: the service tells its length.
  std::string readerList;
  card_.ReaderListLength = 255;
  card_.LastResult = pcsc_.ListReaders(card_.hContext, readerList, card_.ReaderListLength);
  LoadListToControl(view_, readerList);

  if (view_.ReaderCount() > 0) {
    const std::vector<std::string> names = SplitReaderList(readerList);
    const auto preferred = std::find(names.begin(), names.end(), preferred_);
    const bool listed = !preferred_.empty() && preferred != names.end();
    // Example: names {A, B} with B preferred select index 1. An empty or unlisted preference
    // selects index 0.
    view_.SelectReader(listed ? static_cast<int>(preferred - names.begin()) : 0);
    view_.SetCardConnectEnabled(true);
    // The name is recorded from the box after selecting, so the record names what the box shows.
    card_.ReaderName = view_.ReaderBoxText();
  }
}

void ReaderSelection::ReadersListed(bool wasEmpty) {
  // Only the change from an empty list to a listed one records a name; otherwise the name recorded
  // earlier stays.
  if (wasEmpty && view_.ReaderCount() > 0) card_.ReaderName = view_.ReaderBoxText();
}

void ReaderSelection::GetVersion() {
  telvar::GetVersion(pcsc_, card_, view_);
}

void ReaderSelection::GetAttributes() {
  telvar::GetAttributes(pcsc_, card_, view_);
}

void ReaderSelection::Teardown() {
  CloseConnection(pcsc_, card_, pcsc::kResetCard);
}

}  // namespace telvar
