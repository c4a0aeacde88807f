// The sentences of a drop, in the three kinds the user can tell apart.
#include "desktop/internal/bridge/terminaldrop/terminaldrop.h"

namespace qm::terminaldrop {

// The kind is chosen by pasted first and by the count only after that, so dropped files read the
// same for 0, 1 or 100. The fields are set by name, and one left out would silently be an empty
// sentence, so a new field in Words needs a text in each of the three blocks.
Words WordsFor(bool pasted, std::size_t files) {
  if (!pasted) {
    // The "1 GiB" here and in the two blocks below is plain text, not derived from MaxBytes
    // (1073741824, which is 1024 * 1024 * 1024). Changing the limit means changing the sentences
    // too. The "%s" in Failed is returned untouched for the caller to replace.
    return Words{
        .TooLarge = "The dropped files total more than 1 GiB, so nothing was uploaded.",
        .Copy = "The app could not keep a copy of the dropped files, so nothing was uploaded.",
        .Local =
            "A pane on this computer takes no dropped file yet, so nothing was pasted or "
            "uploaded.",
        .Uploading = "Uploading the dropped files to the session's workstation.",
        .Stalled = "The window stopped sending the dropped files, so nothing was uploaded.",
        .Failed = "Couldn't upload the dropped files: %s",
        .Moved =
            "The pane changed before the dropped files were uploaded, so nothing was "
            "uploaded.",
        .NotPasted =
            "The dropped files were uploaded, but the pane changed before their paths "
            "could be pasted.",
    };
  }
  // Below 2 rather than equal to 1, so a pasted manifest without files also gets the singular text
  // instead of falling through to the plural.
  if (files < 2) {
    return Words{
        .TooLarge = "The pasted image is more than 1 GiB, so nothing was uploaded.",
        .Copy = "The app could not keep a copy of the pasted image, so nothing was uploaded.",
        .Local =
            "A pane on this computer takes no pasted image yet, so nothing was pasted or "
            "uploaded.",
        .Uploading = "Uploading the pasted image to the session's workstation.",
        .Stalled = "The window stopped sending the pasted image, so nothing was uploaded.",
        .Failed = "Couldn't upload the pasted image: %s",
        .Moved =
            "The pane changed before the pasted image was uploaded, so nothing was "
            "uploaded.",
        .NotPasted =
            "The pasted image was uploaded, but the pane changed before its path could "
            "be pasted.",
    };
  }
  // Reached only for two or more pasted files.
  return Words{
      .TooLarge = "The pasted images total more than 1 GiB, so nothing was uploaded.",
      .Copy = "The app could not keep a copy of the pasted images, so nothing was uploaded.",
      .Local =
          "A pane on this computer takes no pasted image yet, so nothing was pasted or "
          "uploaded.",
      .Uploading = "Uploading the pasted images to the session's workstation.",
      .Stalled = "The window stopped sending the pasted images, so nothing was uploaded.",
      .Failed = "Couldn't upload the pasted images: %s",
      .Moved =
          "The pane changed before the pasted images were uploaded, so nothing was "
          "uploaded.",
      .NotPasted =
          "The pasted images were uploaded, but the pane changed before their paths "
          "could be pasted.",
  };
}

// Counts the entries of Files alone; Folders and Unreadable do not affect the wording. Outside the
// class the return type still means the struct, whereas inside it the method's name hides the
// struct, hence the qualified name in the header.
Words Manifest::Words() const { return WordsFor(Pasted, Files.size()); }

}  // namespace qm::terminaldrop
