import { getCurrentInstance, onMounted, ref } from 'vue'
import { storeToRefs } from 'pinia'
import { useRecycleSessionStore } from '../stores/recycleSession'
import { useAlbumRestore, usePhotoRestore } from './useRecycleRestore'
import { useRecycleListing } from './useRecycleListing'
import { useRecycleVerification } from './useRecycleVerification'

/**
 * The album recycle-bin page: the independent-password check, the deleted albums and photos, and
 * the two restore dialogs (chosen photos into a new or an existing album; a whole album), over
 * one error line. On mount it takes up a signature kept from an earlier visit; when the page goes,
 * a check under way stops.
 */
export function useRecycleBin() {
  const { pwd2sig } = storeToRefs(useRecycleSessionStore())
  const error = ref('')
  const listing = useRecycleListing(pwd2sig, error)
  const verification = useRecycleVerification(error, listing.refreshRecycleBin)
  const photoRestore = usePhotoRestore(pwd2sig, listing, error)
  const albumRestore = useAlbumRestore(pwd2sig, listing, error)

  /** Forgets the signature and the lists; the error line stays. */
  function reverify(): void {
    verification.forget()
    listing.clear()
  }

  if (getCurrentInstance()) onMounted(verification.resume)

  return { error, verification, listing, photoRestore, albumRestore, reverify }
}
